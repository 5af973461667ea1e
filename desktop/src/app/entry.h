#pragma once
// The program entry: assembles the application and runs its event loop; never returns.

namespace noltbox {

[[noreturn]] void app_entry(int argc, char** argv);

} // namespace noltbox
