#pragma once
// The command line as bytes: Qt reads arguments as UTF-8, and turns bytes that are not UTF-8
// (a file name written in GBK) into U+FFFD, which would name another file.

#include <QString>
#include <optional>

namespace varnock {

// Why an argument of the command line cannot be used, or nothing: the first argument that is
// not UTF-8 text, its bytes shown as \xNN; in English (varnock-quote's and varnock-serve's
// words) or in Chinese (the window's and varnock-book's).
enum class Wording { English, Chinese };
std::optional<QString> UnusableArgument(int argc, const char* const* argv,
                                        Wording wording = Wording::English);

// Overwrites with '*' the password of every address in the command line written
// scheme://user:password@host…, once the program has read its arguments, so that ps and
// /proc/PID/cmdline no longer show it (the passfile or PGPASSWORD keep it off the line).
void HidePasswords(int argc, char** argv);

}  // namespace varnock
