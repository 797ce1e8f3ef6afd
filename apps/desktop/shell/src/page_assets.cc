/*
 * Hands out one shared table of embedded page files.
 */
#include "tidewell/shell/assets.h"

namespace tidewell::shell {

const AssetTable& page_assets() {
  // Built on the first call, then kept until exit.
  static const AssetTable table(embedded_page_files());
  return table;
}

}  // namespace tidewell::shell
