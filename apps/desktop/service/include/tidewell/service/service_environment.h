// What the protection service asks of the machine beyond its files: the volume
// figures, the change notifier and the log. Every volume figure the service and
// the engines it starts use comes through volume_query, so a test can stand in
// for a disk of any size. The service and its engines write the failures no
// caller hears of to log, and nowhere else.
#pragma once

#include "tidewell/common/log.h"
#include "tidewell/engine/time_engine.h"
#include "tidewell/engine/volume_figures.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/platform/volume.h"

namespace tidewell::service {

struct ServiceEnvironment {
  engine::VolumeQuery volume_query = &platform::volume_space;
  platform::NotifierFactory make_notifier = &platform::make_notifier;
  Log log;
};

// The environment of an engine started by the service: the same notifier
// factory, and the capture policy's free-space reading over the same volume
// query.
engine::EngineEnvironment engine_environment(const ServiceEnvironment& environment);

}  // namespace tidewell::service
