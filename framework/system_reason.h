#pragma once
// The system's reason for a failed file operation, for the FATAL message that
// names the file: ": " and the text of the error number ("No space left on
// device"), or nothing when the number is 0.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string SystemReason(int error) {
    if (error == 0) return std::string();
    return std::string(": ") + std::strerror(error);
}

// The reason of the error that the last failed call left in errno.
inline std::string LastSystemReason() { return SystemReason(errno); }

// The reason a file `path` could not be opened or created: the system's,
// and, when it is the folder the file is in that does not exist (or is no
// folder), that folder, which the system's "No such file or directory"
// does not tell apart from a missing file.
inline std::string PathReason(const std::string& path, int error) {
    std::string reason = SystemReason(error);
    if (error != ENOENT && error != ENOTDIR) return reason;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return reason;
    const std::string folder = path.substr(0, slash + 1);
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path.substr(0, slash), failed);
    if (status.type() == std::filesystem::file_type::not_found) {
        return reason + " (the folder " + folder + " does not exist)";
    }
    if (!failed && status.type() != std::filesystem::file_type::directory) {
        return reason + " (" + path.substr(0, slash) + " is a file, not a folder)";
    }
    return reason;
}

// The reason a file `path` could not be opened (PathReason), and for a
// relative name the working folder it is taken from, which a run started
// from another folder gets wrong.
inline std::string OpenFailureReason(const std::string& path, int error) {
    std::string reason = PathReason(path, error);
    if (path.empty() || path[0] == '/') return reason;
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::current_path(failed);
    if (failed) return reason;
    return reason + "; names are taken from the working folder " + folder.string();
}
