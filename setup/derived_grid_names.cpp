/*
 * Strips the directory and the last extension from the source file name, then appends the suffix;
 * a name with no dot is kept whole.
 */
#include "setup/derived_grid_names.h"

std::string DerivedGridFileName(const std::string& sourceFileName, const std::string& suffix) {
    const size_t slash = sourceFileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? sourceFileName : sourceFileName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return name + suffix;
    return name.substr(0, dot) + suffix;
}
