#pragma once
// The system's reason for a failed file operation, for the FATAL message that
// names the file: ": " and the text of the error number ("No space left on
// device"), or nothing when the number is 0.

#include <cerrno>
#include <cstring>
#include <string>

inline std::string SystemReason(int error) {
    if (error == 0) return std::string();
    return std::string(": ") + std::strerror(error);
}

// The reason of the error that the last failed call left in errno.
inline std::string LastSystemReason() { return SystemReason(errno); }
