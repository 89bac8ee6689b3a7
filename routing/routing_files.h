#pragma once
// Where the routing finds the input files its section names.

#include <string>

class DiagnosticsWriter;

namespace routingfiles {

// The path of an input file named in [routing_model]: a name that begins with
// "/" or "~" as it stands, any other name inside the input directory. An
// older control file may name it from the working directory: when only that
// file exists it is taken, with a WARNING naming both paths. Otherwise the
// path in the input directory, also when it does not exist (the caller
// reports that).
std::string InputPath(DiagnosticsWriter* writer, const std::string& inputDirectory, const std::string& name,
                      const std::string& what);

}  // namespace routingfiles
