#pragma once
// The text of a system error number: "No such file or directory (os error 2)".

#include <string>

namespace noltbox {

std::string os_error_text(int error);

} // namespace noltbox
