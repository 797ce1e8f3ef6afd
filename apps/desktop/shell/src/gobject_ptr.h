// Owning handles for GLib and GTK objects held as members. Internal to the
// shell; locals use g_autoptr.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace tidewell::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One strong reference to a GObject, dropped with the handle.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes the floating reference of a new widget, or a new reference to object.
template <class T>
GObjectPtr<T> hold_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

// A top-level window: GTK keeps it alive until it is destroyed.
struct WindowDestroy {
  void operator()(GtkWidget* window) const { gtk_widget_destroy(window); }
};
using WindowPtr = std::unique_ptr<GtkWidget, WindowDestroy>;

}  // namespace tidewell::shell
