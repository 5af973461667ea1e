/*
 * Builds the update service over its Linux parts; members are constructed in declaration order, so
 * every part exists before service_ receives references to them.
 */
#include "linux/linux_updater.h"

#include <cstdlib>

namespace nolt::update {

namespace {

// The SYSTEMROOT variable when it is set, otherwise no value.
std::optional<std::string> systemroot() {
    const char* value = std::getenv("SYSTEMROOT");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

LinuxUpdater::LinuxUpdater(UpdaterConfig config, ProgramInfo program, ShellHooks hooks,
                           CurlHttpOptions http_options, std::string folders_base)
    : http_(std::move(http_options)), folders_(std::move(folders_base)),
      service_(std::move(config), std::move(program),
               UpdateDependencies{http_, clock_, folders_, extractor_, launcher_, systemroot(),
                                  std::move(hooks)}) {}

} // namespace nolt::update
