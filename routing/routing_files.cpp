/*
 * Resolves an input file name to the path to open, preferring the input directory and falling
 * back, with a warning, to a readable working-directory file.
 */
#include "routing/routing_files.h"

#include <unistd.h>

#include "framework/diagnostics_writer.h"

namespace routingfiles {

namespace {
bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }
}  // namespace

std::string InputPath(DiagnosticsWriter* writer, const std::string& inputDirectory, const std::string& name,
                      const std::string& what) {
    // Absolute and "~" names stay as given; no separator is added, so inputDirectory needs its
    // trailing "/".
    if (inputDirectory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return name;
    const std::string inDirectory = inputDirectory + name;
    // When neither file is readable, the input-directory path is returned.
    if (Readable(inDirectory) || !Readable(name)) return inDirectory;
    if (writer) {
        *writer << "WARNING: the " << what << " " << name << " is not in the input directory (" << inDirectory
                << " does not exist); the file " << name
                << " of the working directory is taken. Name the file relative to the input directory "
                << inputDirectory << "[end-entry]";
    }
    return name;
}

}  // namespace routingfiles
