/*
 * Builds a routing model for tests from a control file, a subbasin table sorted by code and a
 * fixed 3×4 zone grid, so no soil model is needed. The constructor fills Records and CodeToRank.
 * The SubbasinTable and Links both hold raw pointers into these vectors, so they must not be
 * resized afterwards. Build writes the control text into the temporary directory and changes into
 * it before constructing the model. The destructor returns to the directory saved at construction
 * and frees the zone grid. SubChannels walks descriptions 1 and 2 and lists every sub-channel.
 */
#include "routing/routing_harness.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace routingtest {

std::vector<Subbasin> NetworkSubbasins() {
    // The codes are already in ascending order here, but the constructor sorts them anyway, so
    // callers may pass any order.
    return {{1, 0.0549}, {2, 0.0278}, {3, 0.0499}, {12, 0.05}, {13, 0.03}, {14, 0.01}, {20, 0.1}};
}

std::string ControlText(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits) {
    // Edits apply in order, and each replaces only the first occurrence of `from`, so a later edit
    // sees the text left by the earlier ones.
    std::string text = testsupport::ReadFile(testsupport::TestDataPath("routing/" + name));
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        // A `from` that is missing throws and names the file, rather than letting a test run on
        // unedited control text.
        if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" in " + name);
        text.replace(at, from.size(), to);
    }
    return text;
}

RoutingHarness::RoutingHarness(std::vector<Subbasin> subbasins, double totalArea) {
    // Sorting makes rank i+1 the i-th smallest code and puts the largest code last; that code
    // sizes CodeToRank. Example: codes {20, 1, 3} give ranks 1→1, 3→2, 20→3 in a 21-entry vector.
    std::sort(subbasins.begin(), subbasins.end(), [](const Subbasin& a, const Subbasin& b) { return a.Code < b.Code; });
    const int largest = subbasins.empty() ? 0 : subbasins.back().Code;
    // Codes that belong to no subbasin map to rank 0, the whole-basin record.
    CodeToRank.assign(static_cast<size_t>(largest + 1), 0);
    Records.assign(subbasins.size() + 1, ZoneRecord{});
    // Record 0 stands for the whole basin: zone value 1, with the total area in rel instead of a
    // fraction.
    Records[0].zonenwert = 1;
    Records[0].rel = totalArea;
    for (size_t i = 0; i < subbasins.size(); ++i) {
        Records[i + 1].zonenwert = subbasins[i].Code;
        Records[i + 1].rel = subbasins[i].Fraction;
        Records[i + 1].n = Records[i + 1].sx = Records[i + 1].RelCellSum = 1;
        CodeToRank[static_cast<size_t>(subbasins[i].Code)] = static_cast<int>(i + 1);
    }
    // The table points into Records and CodeToRank, so neither vector may be reassigned while the
    // table or any Links made from it is in use.
    Subbasins = SubbasinTable{Records.data(), CodeToRank.data(), static_cast<int>(subbasins.size()), largest};

    settings.NRows = 3;
    settings.NCols = 4;
    settings.FirstRow = 1;
    settings.LastRow = 3;
    settings.CellSize = 100;
    settings.NoData = -9999;
    // The model time runs from hour 1 of one day to hour 0 of the next.
    settings.StartYear = 2020, settings.StartMonth = 1, settings.StartDay = 1, settings.StartHour = 1;
    settings.EndYear = 2020, settings.EndMonth = 1, settings.EndDay = 2, settings.EndHour = 0;
    // The grid is 1-based (rows 1..3, columns 1..4), and the destructor frees it with the same
    // bounds.
    zoneGrid = memory.matrix(1, 3, 1, 4, 3);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) zoneGrid[r][c] = subbasins.empty() ? 1 : subbasins[0].Code;
    // The lower-right corner is left as no-data.
    zoneGrid[3][4] = -9999;
    table[1].Data = zoneGrid;
    table[1].InternalName = "zone_grid";
    table[1].EverUsed = true;

    char buffer[PATH_MAX];
    // The working directory is saved so the destructor can leave the directory that Build enters.
    // If getcwd fails, the path stays empty and the destructor does not change directory.
    if (getcwd(buffer, sizeof buffer)) previousDirectory = buffer;
}

RoutingHarness::~RoutingHarness() {
    if (!previousDirectory.empty() && chdir(previousDirectory.c_str()) != 0) {
        // Nothing sensible is left to do in a destructor.
    }
    memory.free_matrix(zoneGrid, 1, 3, 1, 4);
}

std::unique_ptr<abflussmodellklasse> RoutingHarness::Build(const std::string& control, int* status, int tracers) {
    // The file is written, and the settings point at it, before the change of directory.
    testsupport::WriteFile(dir.file("model.ctl"), control);
    settings.CompiledControlFile = dir.file("model.ctl");
    // The model is constructed only after entering the directory, so whatever it writes to the
    // working directory lands there. A failed chdir throws before any model exists.
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path());
    // Writer, statistics, grid table, subbasin table and ponding are all owned by the harness and
    // are passed by pointer or reference.
    return std::make_unique<abflussmodellklasse>(status, &writer, statistics, StatisticsTableSize, "routing_model",
                                                 settings, table.get(), Subbasins, tracers, nullptr, 0, ponding);
}

RoutingDescriptionLinks RoutingHarness::Links(double** abfrel, double dt) {
    // The links carry the same Records and CodeToRank pointers that Build passes through
    // Subbasins, together with the given time step (60 by default).
    RoutingDescriptionLinks links;
    links.Writer = &writer;
    links.SubbasinCount = Subbasins.Count;
    links.TimeStep = dt;
    links.Records = Records.data();
    links.CodeToRank = CodeToRank.data();
    links.LargestCode = Subbasins.LargestCode;
    links.Abfrel = abfrel;
    return links;
}

std::string RoutingHarness::File(const std::string& name) const { return testsupport::ReadFile(dir.file(name)); }

std::string SumtribControl() {
    // The edits turn OL 1 into SUMTRIB 1&2 and change the first "A = 10" on that line's pattern to
    // 20. They also delete the whole OL 2 line, including its newline. Each edit must match
    // steady.ctl exactly, or ControlText throws.
    return ControlText("steady.ctl",
                       {{"  OL 1 kh = 2 kv = 10", "  SUMTRIB 1&2 kh = 2 kv = 10"},
                        {"I = 0.0005 L = 10000 A = 10", "I = 0.0005 L = 10000 A = 20"},
                        {"  OL 2 kh = 3 kv = 3 bm = 10 bf = 50 tm = 1 nm = 30 nf = 15 I = 0.001 L = 4000 A = 10\n", ""}});
}

std::vector<SubChannel> SubChannels(abflussmodellklasse& routing, std::vector<std::string>* names) {
    std::vector<SubChannel> channels;
    // Only descriptions 1 and 2 are walked. For each channel, sub-channels 1..S of its table all
    // share the channel's storage-element index from IndexOf. The order is description, then
    // channel, then sub-channel, and `names` is filled in step, so names[x] describes channels[x].
    for (int k = 1; k <= 2; ++k) {
        routingclass& d = *routing.Descriptions[static_cast<size_t>(k)];
        for (int e = 1; e <= d.ChannelCount; ++e)
            for (int sigma = 1; sigma <= static_cast<int>(d.Tables[static_cast<size_t>(e)].S); ++sigma) {
                channels.push_back({k, e, sigma, d.IndexOf(e)});
                if (names)
                    names->push_back("description " + std::to_string(k) + " channel " + std::to_string(e) +
                                     " sub-channel " + std::to_string(sigma));
            }
    }
    return channels;
}

}  // namespace routingtest
