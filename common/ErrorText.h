#pragma once

#include <QString>

namespace ErrorText {

// The text of the exception being handled (call only inside a catch block):
// what() of a std::exception in the local encoding, else "Unknown error".
QString ofCurrentException();

} // namespace ErrorText
