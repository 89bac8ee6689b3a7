// The soil model's subbasin table, the per-subbasin runoff parameters with the
// group rule of the code line, and the glacier table.

#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/subbasin_groups.h"
#include "framework/control_text.h"
#include "soil/unsatzon.h"

namespace {

// Reads the soil model's per-subbasin runoff parameters from the control file and sums glacier
// cover per subbasin. ReadSubbasinBlock reads a rising list of subbasin codes. It then reads six
// parameter lines, each with one value per listed code. Each value is range-checked, converted,
// and spread over the subbasins by rank through AssignGroupedValues. Every reading error is
// written to Writer, when Writer is set, and ends the run by throwing the int 10. Subbasins must
// be ranked by RankSubbasins before the block or glacier table is read, since both index its
// records and code-to-rank table.
const char* const ErrorHead = "FATAL: \n-----------------error------------\n";
const char* const GroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

}  // namespace

// MarksByRank holds count+1 entries so that ranks index it directly from 1. Entry 0 stays unused,
// and Previous starts at the smallest code.
SubbasinCodeMarks::SubbasinCodeMarks(const int* codeToRank, int largestCode, int count, int smallestCode)
    : CodeToRank(codeToRank),
      LargestCode(largestCode),
      Count(count),
      SmallestCode(smallestCode),
      Previous(smallestCode),
      MarksByRank(static_cast<size_t>(count) + 1, 0.0) {}

// A code is accepted only if it lies in 1..LargestCode, has a rank above 0, and has a rank above
// the last accepted one. A refused code leaves the marks unchanged. Example: the smallest code has
// rank 1, and the first added code has rank 4. Rank 1 gets the smallest code, ranks 2 and 3 get
// -1, and rank 4 gets the code.
bool SubbasinCodeMarks::Add(int code) {
    if (code < 1 || code > LargestCode || CodeToRank[code] <= 0) return false;
    const int rank = CodeToRank[code];
    // A list out of order or with a code twice would hand the numbers of the
    // parameter lines to the wrong subbasins.
    if (rank <= LastRank) return false;
    const int previousRank = CodeToRank[Previous];
    if (rank > previousRank + 1) {
        int firstGap = previousRank + 1;
        // This applies only before rank 1 has been marked. The gap then starts at rank 2, so rank
        // 1 keeps the smallest code instead of -1.
        if (Previous == SmallestCode && MarksByRank[1] == 0) {
            MarksByRank[1] = SmallestCode;
            firstGap = 2;
        }
        for (int r = firstGap; r < rank; ++r) MarksByRank[static_cast<size_t>(r)] = -1;
    }
    MarksByRank[static_cast<size_t>(rank)] = code;
    Previous = code;
    LastRank = rank;
    AnyListed = true;
    return true;
}

void unsatzonmodellklasse::RankSubbasins() {
    OwnSubbasins = RankZones(&SubbasinGrid);
    // Subbasins points into the vectors of OwnSubbasins. These pointers stay valid only until
    // those vectors are reassigned or reallocated.
    Subbasins.Records = OwnSubbasins.Records.data();
    Subbasins.CodeToRank = OwnSubbasins.CodeToRank.data();
    Subbasins.Count = OwnSubbasins.Count;
    Subbasins.LargestCode = OwnSubbasins.LargestCode;
}

// The message reads first, then value, then "] for" the module, then the group help. extraNewline
// adds one line break before the end tag.
void unsatzonmodellklasse::SubbasinError(const std::string& first, const std::string& value, bool extraNewline) {
    if (Writer) {
        *Writer << ErrorHead << first << value << "] for " << ModuleName << GroupHelp << (extraNewline ? "\n" : "")
                << "[end-entry]";
    }
    throw 10;
}

void unsatzonmodellklasse::SubbasinValueError(const std::string& name, const std::string& value,
                                              const std::string& why, long line) {
    if (Writer) {
        *Writer << ErrorHead << "error reading " << name << ": the value " << value << " " << why << " ("
                << controltext::SourceLine(ControlFilePath, line) << ") for " << ModuleName << "[end-entry]";
    }
    throw 10;
}

void unsatzonmodellklasse::ReadSubbasinBlock() {
    FILE* f = ControlFile;
    const int n = Subbasins.Count;
    // Records are indexed by rank, so the code of rank 1 is passed as the smallest code.
    const int smallest = static_cast<int>(Subbasins.Records[1].zonenwert);
    SubbasinGroupList marks(Subbasins.CodeToRank, Subbasins.LargestCode, n, smallest, GroupRule::Soil);
    int previous = 0;
    const long codesAt = std::ftell(f);
    long codesLine = 0;
    while (!marks.Complete()) {
        long long value = 0;
        std::string text;
        const bool read = ScanInteger(f, 0, 32767, &value, &text) == IntegerScan::Read;
        // The next character is read and pushed back. This refuses a code glued to other text,
        // such as 12a, and leaves the stream where the code ended.
        const int after = std::fgetc(f);
        if (after != EOF) std::ungetc(after, f);
        // A code is one whole word of digits within the range of zone codes.
        if (!read || (after != EOF && !controltext::IsSpace(static_cast<char>(after)))) {
            // The error names the last accepted code, or 0 if none was accepted yet.
            SubbasinError("error reading code[", std::to_string(previous), false);
        }
        const int code = static_cast<int>(value);
        // The line of the codes: the line of the first code read.
        const long at = std::ftell(f);
        // When ftell fails, the line is 0. No extra cause is then given below.
        const long line = at >= 0 ? LineAt(f, at) : 0;
        if (codesLine == 0) codesLine = line;
        if (!marks.Add(code)) {
            // A list that ends before the largest code takes the next line's
            // first value as a code.
            std::string cause;
            // The refused code may sit on a later line than the first code. This means the code
            // list ended early and a parameter value was read as a code, so the message explains
            // that case.
            if (codesLine > 0 && line > codesLine && codesAt >= 0) {
                cause = "\nthe line of subbasin codes (" + controltext::SourceLine(ControlFilePath, codesLine) +
                        ") ends with the code " + std::to_string(previous) +
                        ", but the list must end with the largest subbasin code " +
                        std::to_string(Subbasins.LargestCode) + " of the zone grid; the value " + text + " of " +
                        controltext::SourceLine(ControlFilePath, line) + " was taken as a code";
            }
            if (Writer) {
                *Writer << ErrorHead << "error! there is no code " << code << " (from " << ControlFilePath
                        << ") for a subbasin in " << ModuleName << GroupHelp << cause << "[end-entry]";
            }
            throw 10;
        }
        previous = code;
    }
    // Text after the last code on its line is skipped before the first parameter line.
    ReadRestOfLine(f, nullptr);

    // Each number must be one whole word and lie within its range: recession
    // constants [h] not negative, the baseflow Q0 finite, the channel network
    // density not negative, a fraction within 0 to 1; kelsqlat is stored as
    // its reciprocal (0 for a negative value, infinity for 0).
    struct Line {
        const char* name;
        std::vector<double>* target;
        double (*convert)(double);
        double lowest, highest;
        bool zeroRefused;
    };
    constexpr double Bound = 1e6;
    const Line lines[] = {
        {"kelsqd", &kelsqd, RecessionMinutes, 0, Bound, false},
        {"kelsqi", &kelsqi, RecessionMinutes, 0, Bound, false},
        {"channel network density", &channelNetworkDensity, [](double v) { return v; }, 0, Bound, false},
        {"kelsqlat", &kelsqlat, LateralReciprocal, -Bound, Bound, false},
        {"QB-Red.Faktor", &qbRedFaktor, [](double v) { return v; }, -1e10, 1e10, false},
        {"SnowRunoff_fraction", &SnowRunoff_fraction, [](double v) { return v; }, 0, 1, false},
    };
    for (const Line& line : lines) {
        int failedRank = 0;
        // The lambda returns false when the word is missing, or when it does not even start with a
        // number. AssignGroupedValues can then report the failing rank. A word with a numeric
        // start but trailing text, such as 0.4x, is reported as not a number.
        auto next = [&](double* v) {
            std::string word;
            long lineNumber = 0;
            switch (ScanNumberWord(f, v, &word, &lineNumber)) {
            case WordScan::Missing:
                return false;
            case WordScan::NotNumber: {
                double prefix = 0;
                if (!controltext::ScanDoublePrefix(word, &prefix)) return false;
                SubbasinValueError(line.name, word, "is not a number", lineNumber);
            }
            case WordScan::Read:
                break;
            }
            std::string fault = RangeFault(*v, line.lowest, line.highest);
            if (fault.empty() && line.zeroRefused && *v == 0) fault = "has no reciprocal (below 0 switches it off)";
            if (!fault.empty()) SubbasinValueError(line.name, word, fault, lineNumber);
            return true;
        };
        // failedRank is the rank whose value could not be read. The error gives that rank's code,
        // and only the QB-Red.Faktor line adds the extra newline.
        if (!AssignGroupedValues(marks.Marks(), *line.target, next, line.convert, &failedRank)) {
            const int code = static_cast<int>(Subbasins.Records[failedRank].zonenwert);
            SubbasinError(std::string("error reading ") + line.name + "[", std::to_string(code),
                          line.target == &qbRedFaktor);
        }
        // Each parameter line may carry trailing text after its values, and this skips it.
        ReadRestOfLine(f, nullptr);
    }
    // subbasinCodes is indexed by rank like the records, with entry 0 set to 0.
    subbasinCodes.assign(static_cast<size_t>(n) + 1, 0.0);
    for (int r = 1; r <= n; ++r) subbasinCodes[static_cast<size_t>(r)] = Subbasins.Records[r].zonenwert;
}

void unsatzonmodellklasse::BuildGlacierTable() {
    const bool iceFirn = FindGrid("ice_firn") > 0;
    const bool massBalance = FindGrid(handover::GlacierMassBalance) > 0;
    // Without an ice_firn grid or a glacier mass balance grid there is no glacier table at all.
    if (!iceFirn && !massBalance) return;
    // The mass balance path uses the glacierized cell grid and its old fraction, and opens the
    // statistics for immobilised soil water. Otherwise the ice_firn grid gives the glacier
    // fraction.
    if (massBalance && FindGrid("GlacierizedCells") > 0) {
        GlacierFraction = RequiredGrid("GlacierizedCells");
        GlacierFractionOld = RequiredGrid(handover::GlacierFractionOld);
        NamedCode immobilised{ImmobilisedFileName(StatisticsFiles[sSB_2].Name), StatisticsFiles[sSB_2].Code};
        Statistics[wIMMO] = CreateStatistics(
            immobilised, 5, "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ");
    } else {
        GlacierFraction = RequiredGrid("ice_firn");
    }
    const int n = Subbasins.Count;
    // The table is reset to n+1 empty records, indexed by rank, on every call. Only process 0
    // fills in the sums.
    GlacierSubbasins.assign(static_cast<size_t>(n) + 1, GlacierSubbasinRecord{});
    if (ProcessNumber != 0) return;
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            // Cells with NoData, and cells whose code lies outside 0..LargestCode, add nothing.
            if (SubbasinGrid[i][j] == NoData) continue;
            const int code = static_cast<int>(ZoneCodeOf(SubbasinGrid[i][j]));
            if (code < 0 || code > Subbasins.LargestCode) continue;
            GlacierSubbasinRecord& record = GlacierSubbasins[static_cast<size_t>(Subbasins.CodeToRank[code])];
            const double g = GlacierFraction[i][j];
            // Example: a cell with g = 0.3 adds 0.3 to glacierSum and 0.7 to unglacierisedSum. For
            // each subbasin the two sums together equal its counted cells.
            if (g > 0) {
                record.hasGlacier = 1;
                record.glacierSum += g;
                record.unglacierisedSum += 1 - g;
            } else {
                record.unglacierisedSum += 1;
            }
        }
    }
}
