#pragma once
// The update flow with its Linux parts: libcurl, the monotonic clock, private folders under
// the temporary folder, libzip and the direct launcher. The desktop program holds one for its
// whole life; destroying it stops and joins every update task.

#include "flow/update_service.h"
#include "linux/curl_http_client.h"
#include "linux/exec_launcher.h"
#include "linux/libzip_extractor.h"
#include "linux/posix_private_folders.h"
#include "linux/steady_update_clock.h"

namespace nolt::update {

class LinuxUpdater {
  public:
    LinuxUpdater(UpdaterConfig config, ProgramInfo program, ShellHooks hooks,
                 CurlHttpOptions http_options = {}, std::string folders_base = {});

    UpdateService& service() { return service_; }

  private:
    CurlHttpClient http_;
    SteadyUpdateClock clock_;
    PosixPrivateFolders folders_;
    LibzipExtractor extractor_;
    ExecLauncher launcher_;
    UpdateService service_; // last: its tasks end before the parts they use go
};

} // namespace nolt::update
