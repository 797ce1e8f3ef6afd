/*
 * Derives the engine's environment from the service's; the volume reader captures its own copy of
 * the query, so it does not depend on the argument's lifetime.
 */
#include "tidewell/service/service_environment.h"

namespace tidewell::service {

engine::EngineEnvironment engine_environment(const ServiceEnvironment& environment) {
  engine::EngineEnvironment result;
  result.make_notifier = environment.make_notifier;
  result.read_volume_space = [query = environment.volume_query](const std::filesystem::path& path) {
    return engine::read_volume_figures(path, query);
  };
  return result;
}

}  // namespace tidewell::service
