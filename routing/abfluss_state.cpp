// The routing's section of the storage content file: per description the
// storage elements of every channel index, the linear-storage states and the
// river-flow records, then the fill positions and correction stores. Numbers
// are written in the shortest form that reads back to the same double, so
// that a warm start continues the run bit for bit.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "framework/file_uses.h"
#include "framework/diagnostics_writer.h"
#include "framework/string_helpers.h"
#include "framework/whole_number.h"
#include "framework/gridfiles.h"
#include "framework/state_checks.h"
#include "framework/state_tracers.h"
#include "framework/storage_content_file.h"
#include "routing/abfluss.h"
#include "framework/exchange.h"
#include "framework/system_reason.h"

namespace {

// std::to_chars without a format gives the shortest text that reads back to the same double. 64
// chars hold any such form, so the result's end pointer bounds the text to append.
void Put(std::string& out, double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The first snprintf, with a null buffer, only measures the text. The string then grows by that
// length. The second call writes into the new tail, and its terminating zero falls on the slot the
// string keeps after its last char.
template <typename... A>
void Printf(std::string& out, const char* format, A... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args...);
}

// Values with a blank after each and a line end after every tenth.
void PutValues(std::string& out, const std::vector<double>& values, int count, bool lastLineEnd) {
    // Positions 1..count are written and element 0 never is. For count 23, line ends follow the
    // 10th and 20th values, and lastLineEnd closes the three-value tail.
    for (int p = 1; p <= count; ++p) {
        Put(out, values[static_cast<size_t>(p)]);
        out += ' ';
        if (p % 10 == 0) out += '\n';
    }
    if (lastLineEnd) out += '\n';
}

// Reads a line (without its end) into `line`; false at the end of the file.
bool ReadLine(FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

// The number of the line of `path` that begins at `offset`.
long LineNumberAt(const std::string& path, long offset) {
    // A separate handle leaves the caller's read position alone. If the open fails, the count
    // stays at 1.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    long line = 1;
    for (long k = 0; file && k < offset; ++k) {
        const int c = std::fgetc(file.get());
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    return line;
}

// What tells a line of the state after the channels from the others of its
// kind: its comment and the numbers that place it (description, channel and
// sub-channel; or a subbasin or inflow).
std::string LineKey(const std::string& line) {
    // Everything from the first '(' on is the comment. A line without one has an empty kind and is
    // placed by its first token only.
    const size_t comment = line.find('(');
    const std::string kind = comment == std::string::npos ? std::string() : line.substr(comment);
    // Fill-position lines, and both line kinds whose comment starts "(main-channel" (outflows and
    // concentrations), are placed by description, channel and sub-channel. Every other kind is
    // placed by one token.
    const int places = kind.rfind("(fill position", 0) == 0 || kind.rfind("(main-channel", 0) == 0 ? 3 : 1;
    std::string key = kind;
    const std::string_view text = std::string_view(line).substr(0, comment);
    size_t at = 0;
    for (int k = 0; k < places; ++k) {
        const std::string_view token = NextToken(text, &at);
        double value = 0;
        key += '|';
        // A token that ParseWholeNumber accepts is keyed by the ShortestText of its value rather
        // than by its spelling. Any other token is kept as it stands.
        key += ParseWholeNumber(token, &value) ? ShortestText(value) : std::string(token);
    }
    return key;
}

}  // namespace

// Appends this description's channel state in the exact order that ReadStorage consumes it.
// Without Storage nothing is written, and ReadStorage likewise reads nothing.
void routingclass::WriteStorage(std::string& out) {
    if (!Storage) return;
    const int n = Links.SubbasinCount;
    const int T = Links.TracerCount;
    const int Ns = SubIntervals;
    // The first ab channels drain subbasins and are written with their tributary blocks. Channels
    // ab+1..ChannelCount are written afterwards as external inflows.
    const int ab = Counts.OL + Counts.SUMTRIB;
    // For each sub-channel this writes two lines: its Ns outflows Qaus[sigma][1..Ns], then its
    // flood-plain share qvzuq. ReadStorage's linearStates expects this pair in this order.
    auto linearStates = [&](int e) {
        const wqtab& w = Tables[static_cast<size_t>(e)];
        for (int sigma = 1; sigma <= static_cast<int>(w.S); ++sigma) {
            for (int s = 1; s <= Ns; ++s) {
                Put(out, w.Qaus[static_cast<size_t>(sigma)][static_cast<size_t>(s)]);
                out += ' ';
            }
            Printf(out, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", e, sigma, Ns);
            Put(out, w.qvzuq[static_cast<size_t>(sigma)]);
            Printf(out, " (wqtab[local tributary %d].qvzuq[subchannel %d])\n", e, sigma);
        }
    };
    // The reader takes only the value before the comment and requires it to equal OutletCode. The
    // channel codes after it are part of the comment.
    Printf(out, "%d (routing subbasin with tributaries", OutletCode);
    for (int e = 1; e <= Counts.OL; ++e) Printf(out, " %d", Code[static_cast<size_t>(e)]);
    out += '\n';
    for (int e = 1; e <= ab; ++e) {
        // Each block holds storage elements 1..M, which are the channel's storage elements plus
        // Ns.
        const int M = Tables[static_cast<size_t>(e)].StorageElements + Ns;
        const std::vector<int>& list = Tributaries[static_cast<size_t>(e)];
        const int m = list.empty() ? 0 : list[0];
        // list[0] holds the tributary count. A channel with list {2, 7, 9} writes blocks for
        // RankOf(7), RankOf(9) and finally IndexOf(e). An empty list gives m = 0, which writes
        // only the channel's own block.
        for (int jj = 1; jj <= m + 1; ++jj) {
            const int i = jj <= m ? RankOf(list[static_cast<size_t>(jj)]) : IndexOf(e);
            // t = 0 is the flow and 1..T are the tracer contents. Each is a "t i" header line
            // followed by M values, and the reader checks both numbers of the header.
            for (int t = 0; t <= T; ++t) {
                Printf(out, "%d %d (tracer/flow index and tributary subbasin)\n", t, i);
                PutValues(out, (*Storage)[static_cast<size_t>(t)][static_cast<size_t>(i)], M, true);
            }
            // The call sits inside the jj loop, so the channel's linear states follow every block
            // index i. ReadStorage reads them just as often.
            linearStates(e);
            // ReadStorage recognises these two lines by their "riverflow_table[" comment. A file
            // written without the table therefore still reads.
            if (RiverFlows) {
                const riverflow_table& r = RiverFlows[i];
                for (int t = 0; t <= T; ++t) {
                    // Only flow_mm[0..9] is read. Higher tracer indices are written as 0.
                    Put(out, t < 10 ? r.flow_mm[t] : 0.0);
                    out += ' ';
                }
                Printf(out, "(riverflow_table[%d].flow_mm[%d])\n", i, T + 1);
                Put(out, r.flowm3s);
                out += ' ';
                Put(out, r.speed);
                Printf(out, " (riverflow_table[%d].flowm3s/speed\n", i);
            }
        }
    }
    // Inflow channels get no line end after their last value; one line end follows all the tracer
    // blocks. The reader skips whitespace, so the layout reads the same.
    for (int e = ab + 1; e <= ChannelCount; ++e) {
        const int i = IndexOf(e);
        const int M = Tables[static_cast<size_t>(e)].StorageElements + Ns;
        for (int t = 0; t <= T; ++t) {
            Printf(out, "%d %d (tracer/flow index and external inflow)\n", t, i);
            PutValues(out, (*Storage)[static_cast<size_t>(t)][static_cast<size_t>(i)], M, false);
        }
        out += '\n';
        // Each inflow channel keeps its own linear storages.
        linearStates(e);
    }
    (void)n;
    // Reservoir states follow the channels. ReadStorage ends with ReadReservoirStates, in the same
    // place.
    WriteReservoirStates(out);
    out += "\n\n";
}

// Writes up to three lines for each channel and sub-channel, each led by description, channel and
// sub-channel. The first holds the fill position and T+1 corrections, the second Ns main then Ns
// plain outflows, and the third, for each tracer, Ns main then Ns plain concentrations. Their
// value counts are those that ReadExtraState demands.
void routingclass::WriteExtraState(std::string& out) {
    const int T = Links.TracerCount;
    for (int e = 1; e <= ChannelCount; ++e) {
        const wqtab& w = Tables[static_cast<size_t>(e)];
        for (int sigma = 1; sigma <= static_cast<int>(w.S); ++sigma) {
            Printf(out, "%d %d %d %d ", DescriptionNumber, e, sigma, w.FillPosition[static_cast<size_t>(sigma)]);
            for (int t = 0; t <= T; ++t) {
                Put(out, w.Correction[static_cast<size_t>(t)][static_cast<size_t>(sigma)]);
                out += ' ';
            }
            out += "(fill position and correction store of description/channel/sub-channel)\n";
            Printf(out, "%d %d %d ", DescriptionNumber, e, sigma);
            for (const auto* y : {&w.QausMain, &w.QausPlain}) {
                for (int s = 1; s <= SubIntervals; ++s) {
                    Put(out, (*y)[static_cast<size_t>(sigma)][static_cast<size_t>(s)]);
                    out += ' ';
                }
            }
            out += "(main-channel and flood-plain outflows of description/channel/sub-channel)\n";
            // Without tracers no concentration line is written.
            if (T < 1) continue;
            Printf(out, "%d %d %d ", DescriptionNumber, e, sigma);
            for (int t = 1; t <= T; ++t) {
                for (const auto* c : {&w.ConcMain, &w.ConcPlain}) {
                    for (int s = 1; s <= SubIntervals; ++s) {
                        Put(out, (*c)[static_cast<size_t>(t)][static_cast<size_t>(sigma)][static_cast<size_t>(s)]);
                        out += ' ';
                    }
                }
            }
            out += "(main-channel and flood-plain concentrations of description/channel/sub-channel)\n";
        }
    }
}

// Returns false for a line of another kind or another description, so the caller can offer it
// elsewhere. Returns true once the line is stored. A malformed line of this description goes to
// bad and throws 71.
bool routingclass::ReadExtraState(const std::string& line, const std::string& path) {
    // The kind is recognised only by the comment text that WriteExtraState puts on the line.
    const bool fillLine = line.find("(fill position and correction store") != std::string::npos;
    const bool storageLine = line.find("(main-channel and flood-plain outflows") != std::string::npos;
    const bool concLine = line.find("(main-channel and flood-plain concentrations") != std::string::npos;
    if (!fillLine && !storageLine && !concLine) return false;
    const int T = Links.TracerCount;
    const int Ns = SubIntervals;
    // Writes the message naming the line's kind, then throws. bad never returns.
    auto bad = [&](const std::string& why) {
        if (Writer) {
            *Writer << "FATAL: error reading "
                    << (fillLine ? "fill position" : concLine ? "linear storage concentrations" : "linear storages")
                    << " in file " << path << " (line \"" << line << "\"): " << why << "[end-entry]";
        }
        throw 71;
    };
    // Description, channel and sub-channel, then exactly the values of the
    // line's kind, each token a whole number.
    std::vector<double> v;
    if (!statecheck::LineValues(line, &v)) bad("a value is no number");
    if (v.size() < 3 || !statecheck::WholeWithin(v[0], 1, 1e9)) bad("no description, channel and sub-channel");
    // A line whose first value is another description number is left for the other descriptions.
    // For example, 2 in description 1 gives false.
    if (static_cast<int>(v[0]) != DescriptionNumber) return false;
    if (!statecheck::WholeWithin(v[1], 1, ChannelCount)) bad("channel " + ShortestText(v[1]) + " is none of this run");
    const int e = static_cast<int>(v[1]);
    wqtab& w = Tables[static_cast<size_t>(e)];
    if (!statecheck::WholeWithin(v[2], 1, static_cast<double>(w.S)))
        bad("sub-channel " + ShortestText(v[2]) + " is none of this run");
    const int sigma = static_cast<int>(v[2]);
    const size_t values = fillLine ? 1 + static_cast<size_t>(T + 1)
                                   : storageLine ? 2 * static_cast<size_t>(Ns) : 2 * static_cast<size_t>(T * Ns);
    if (v.size() != 3 + values)
        bad(std::to_string(v.size() - 3) + " values after the sub-channel, " + std::to_string(values) + " expected");
    size_t at = 3;
    if (concLine) {
        // Per tracer the main channel's, then the flood plains' values.
        for (int block = 1; block <= T; ++block) {
            // Blocks come in the file's tracer order, and StateTracer maps each one to this run's
            // tracer index.
            const size_t t = static_cast<size_t>(StateTracer(block));
            for (auto* c : {&w.ConcMain, &w.ConcPlain}) {
                for (int s = 1; s <= Ns; ++s) {
                    const double value = v[at++];
                    statecheck::CheckValue(Writer, path, "stored tracer content (line \"" + line + "\")", value,
                                           {0, statecheck::MaxConcentration}, 71);
                    (*c)[t][static_cast<size_t>(sigma)][static_cast<size_t>(s)] = value;
                }
            }
        }
        return true;
    }
    if (storageLine) {
        // Both storages' outflows; their sum stays the stored `Qaus`.
        for (size_t k = at; k < v.size(); ++k) {
            statecheck::CheckValue(Writer, path, "storage outflow [m3/s] (line \"" + line + "\")", v[k],
                                   {0, statecheck::MaxDischarge}, 71);
        }
        for (int s = 1; s <= Ns; ++s) {
            w.QausMain[static_cast<size_t>(sigma)][static_cast<size_t>(s)] = v[at + static_cast<size_t>(s - 1)];
            w.QausPlain[static_cast<size_t>(sigma)][static_cast<size_t>(s)] = v[at + static_cast<size_t>(Ns + s - 1)];
        }
        return true;
    }
    // b is the first element of the sub-channel's block. With BlockLength 8, Ns 2 and sigma 2, b =
    // 9, and the fill position must be a whole number in 10..16.
    const int b = (sigma - 1) * BlockLength(e) + 1;
    const double fill = v[at++];
    if (!statecheck::WholeWithin(fill, b + Ns - 1, b + BlockLength(e) - 1))
        bad("fill position " + ShortestText(fill) + " outside the sub-channel's elements");
    w.FillPosition[static_cast<size_t>(sigma)] = static_cast<int>(fill);
    // Corrections for t = 0..T are stored at the run's index that StateTracer gives.
    for (int t = 0; t <= T; ++t)
        w.Correction[static_cast<size_t>(StateTracer(t))][static_cast<size_t>(sigma)] = v[at++];
    return true;
}

// Reads exactly the layout that WriteStorage writes, in its order. position counts the items read,
// for messages. The main and plain outflows and concentrations derived here are provisional:
// ReadStorageFile calls this for every description before it reads the ReadExtraState lines that
// may replace them.
void routingclass::ReadStorage(FILE* file, const std::string& path) {
    if (!Storage) return;
    const int T = Links.TracerCount;
    const int Ns = SubIntervals;
    const int ab = Counts.OL + Counts.SUMTRIB;
    int position = 0;
    std::string line;
    // Writes the message with the item's position, then throws 71.
    auto fail = [&](const char* what, int at) {
        if (Writer) *Writer << "FATAL: error reading " << what << " in file " << path << " (position " << at << ")" << "[end-entry]";
        throw 71;
    };
    // Flows and tracer contents are finite and not negative; a flow above
    // any river's is refused as well.
    auto value = [&](double& v, const char* what, statecheck::Range range) {
        // Each stored value is one number token read with ReadWholeNumber, then range-checked.
        if (!ReadWholeNumber(file, &v)) fail("a stored value", position);
        statecheck::CheckValue(Writer, path, std::string(what) + " (position " + std::to_string(position) + ")", v,
                               range, 71);
    };
    const statecheck::Range flow{0, statecheck::MaxDischarge};
    const statecheck::Range content{0, statecheck::MaxConcentration};
    // The next line that is not blank: its values up to its comment.
    auto lineValues = [&](const char* what, std::vector<double>& v) {
        int c;
        // Skips blank lines and whitespace and puts the first other char back. The values are then
        // read from the next line only.
        while ((c = std::fgetc(file)) == ' ' || c == '\n' || c == '\t' || c == '\r') {
        }
        if (c != EOF) std::ungetc(c, file);
        if (!ReadLine(file, line) || !statecheck::LineValues(line, &v)) fail(what, position);
    };
    // "t i (tracer/flow index and tributary subbasin)", exactly.
    auto header = [&](int t, int i) {
        // Both header numbers must equal the block the layout expects. A header "1 4" where "0 4"
        // is due fails as the tracer code.
        ++position;
        std::vector<double> v;
        lineValues("tracer code", v);
        if (v.size() != 2 || !statecheck::WholeWithin(v[0], t, t)) fail("tracer code", position);
        if (!statecheck::WholeWithin(v[1], i, i)) fail("tributary index", position);
    };
    auto linearStates = [&](int e) {
        wqtab& w = Tables[static_cast<size_t>(e)];
        for (int sigma = 1; sigma <= static_cast<int>(w.S); ++sigma) {
            const size_t ks = static_cast<size_t>(sigma);
            // A line of the sub-channel's outflows, one of its flood plain's
            // share, each with exactly its values.
            std::vector<double> v;
            lineValues("the outflows of a sub-channel", v);
            // The outflow line must hold exactly Ns values.
            if (v.size() != static_cast<size_t>(Ns)) fail("the outflows of a sub-channel", position);
            for (int s = 1; s <= Ns; ++s) {
                const double y = v[static_cast<size_t>(s) - 1];
                statecheck::CheckValue(Writer, path, "outflow [m3/s] (position " + std::to_string(position) + ")", y,
                                       flow, 71);
                w.Qaus[ks][static_cast<size_t>(s)] = y;
            }
            ++position;
            lineValues("the share of the flood plain", v);
            // The share must be exactly one value within 0..1.
            if (v.size() != 1) fail("the share of the flood plain", position);
            statecheck::CheckValue(Writer, path,
                                   "share of the flood plain (position " + std::to_string(position) + ")", v[0],
                                   {0, 1}, 71);
            w.qvzuq[ks] = v[0];
            ++position;
            // The split between the storages as the share gives it; the
            // lines of both storages' outflows, where the file has them,
            // replace it.
            const double phi = w.qvzuq[ks];
            // The split follows the share phi: phi 0.25 with Qaus 8 gives 6 to the main channel
            // and 2 to the plains.
            for (int s = 1; s <= Ns; ++s) {
                const double y = w.Qaus[ks][static_cast<size_t>(s)];
                w.QausMain[ks][static_cast<size_t>(s)] = (1 - phi) * y;
                w.QausPlain[ks][static_cast<size_t>(s)] = phi * y;
            }
            // The storages' water takes the concentrations of the water
            // leaving the sub-channel's elements; the lines of their own
            // concentrations, where the file has them, replace them.
            const int b = (sigma - 1) * BlockLength(e) + 1;
            for (size_t t = 1; t < w.ConcMain.size() && static_cast<int>(t) <= T; ++t) {
                const std::vector<double>& E = (*Storage)[t][static_cast<size_t>(IndexOf(e))];
                for (int s = 1; s <= Ns; ++s) {
                    const size_t p = static_cast<size_t>(b + s - 1);
                    const double c = p < E.size() ? E[p] : 0.0;
                    w.ConcMain[t][ks][static_cast<size_t>(s)] = c;
                    w.ConcPlain[t][ks][static_cast<size_t>(s)] = c;
                }
            }
        }
    };

    std::vector<double> first;
    lineValues("subbasin code", first);
    // The section's first line must hold one value, OutletCode.
    if (first.size() != 1 || !statecheck::WholeWithin(first[0], OutletCode, OutletCode)) fail("subbasin code", 1);
    for (int e = 1; e <= ab; ++e) {
        const int M = Tables[static_cast<size_t>(e)].StorageElements + Ns;
        const std::vector<int>& list = Tributaries[static_cast<size_t>(e)];
        const int m = list.empty() ? 0 : list[0];
        for (int jj = 1; jj <= m + 1; ++jj) {
            const int i = jj <= m ? RankOf(list[static_cast<size_t>(jj)]) : IndexOf(e);
            for (int t = 0; t <= T; ++t) {
                header(t, i);
                std::vector<double>& E = (*Storage)[static_cast<size_t>(StateTracer(t))][static_cast<size_t>(i)];
                for (int p = 1; p <= M; ++p) {
                    value(E[static_cast<size_t>(p)], t == 0 ? "stored flow [m3/s]" : "stored tracer content",
                          t == 0 ? flow : content);
                }
            }
            linearStates(e);
            // River-flow lines follow where the writing run had the table;
            // they are recognised by their comment.
            const long at = std::ftell(file);
            int c;
            while ((c = std::fgetc(file)) == ' ' || c == '\n' || c == '\t' || c == '\r') {
            }
            if (c != EOF) std::ungetc(c, file);
            const long start = std::ftell(file);
            ReadLine(file, line);
            if (line.find("riverflow_table[") != std::string::npos) {
                std::string second;
                ReadLine(file, second);
                position += 2;
                if (RiverFlows) {
                    riverflow_table& r = RiverFlows[i];
                    // Exactly the flow and a value per tracer, then flow and speed.
                    std::vector<double> flows, pair;
                    // The first line needs exactly T+1 values and the second exactly two.
                    if (!statecheck::LineValues(line, &flows) || flows.size() != static_cast<size_t>(T) + 1 ||
                        !statecheck::LineValues(second, &pair) || pair.size() != 2) {
                        fail("a river-flow value", position);
                    }
                    for (int t = 0; t <= T; ++t) {
                        const double v = flows[static_cast<size_t>(t)];
                        statecheck::CheckValue(Writer, path,
                                               "river flow [mm] (position " + std::to_string(position) + ")", v,
                                               t == 0 ? statecheck::Range{0, statecheck::MaxWaterMm} : content, 71);
                        // Only tracer indices below 10 have a flow_mm slot.
                        if (StateTracer(t) < 10) r.flow_mm[StateTracer(t)] = v;
                    }
                    r.flowm3s = pair[0];
                    r.speed = pair[1];
                    const std::string at = " (position " + std::to_string(position) + ")";
                    statecheck::CheckValue(Writer, path, "river flow [m3/s]" + at, r.flowm3s, flow, 71);
                    // The speed is checked against the same range as the flow.
                    statecheck::CheckValue(Writer, path, "river flow speed" + at, r.speed, flow, 71);
                }
            } else {
                std::fseek(file, start, SEEK_SET);
            }
            (void)at;
        }
    }
    for (int e = ab + 1; e <= ChannelCount; ++e) {
        const int i = IndexOf(e);
        const int M = Tables[static_cast<size_t>(e)].StorageElements + Ns;
        for (int t = 0; t <= T; ++t) {
            header(t, i);
            std::vector<double>& E = (*Storage)[static_cast<size_t>(StateTracer(t))][static_cast<size_t>(i)];
            for (int p = 1; p <= M; ++p) {
                value(E[static_cast<size_t>(p)], t == 0 ? "stored flow [m3/s]" : "stored tracer content",
                      t == 0 ? flow : content);
            }
        }
        linearStates(e);
    }
    // Reservoir states continue the position count.
    ReadReservoirStates(file, path, position);
}

// Nothing happens when Method is 0. The name is kept for WriteStorageFile whenever it is given.
// The file is read only for readCode 1 or 3.
void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int readCode) {
    if (Method == 0) return;
    // An empty name counts as none.
    HasStorageName = fileName != nullptr && !fileName->empty();
    if (!HasStorageName) return;
    StorageFileName = *fileName;
    if (readCode != 1 && readCode != 3) return;
    std::string path = StorageFileName;
    PrefixDirectory(InputDirectory, path);
    statecheck::RequireStateOf(*this, StorageFileName);
    // NoteRead records the file's use before the open is attempted.
    fileuses::NoteRead(path, "the storage content file read by [routing_model] (the state of a warm start)", Writer);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rt"), std::fclose);
    if (!file) {
        const std::string reason = LastSystemReason();
        if (Writer) *Writer << "FATAL: error opening storage content file " << path << reason << "[end-entry]";
        throw 64;
    }
    statecheck::NoteStateFile(path);
    std::string line;
    bool found = false;
    while (ReadLine(file.get(), line)) {
        // Any line containing the section name counts as its head.
        if (line.find("routing_model") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (Writer) *Writer << "FATAL: error looking for the section " << "routing_model" << " in " << path << "[end-entry]";
        throw 71;
    }
    // The tracers of the state, by name: the blocks go to the run's tracers
    // of the same names.
    const long afterSection = std::ftell(file.get());
    std::string record;
    if (ReadLine(file.get(), record) && record.find(statetracers::CountComment) != std::string::npos) {
        // The count is the line's first token, one whole number; the tracers'
        // names and formulations follow it.
        size_t at = 0;
        const std::string_view first = NextToken(record, &at);
        // The count is the first token cut at '(': a token "2(..." gives "2".
        const std::string count(first.substr(0, first.find('(')));
        std::vector<double> value;
        // The count must be one whole number from 0 to 9.
        if (!statecheck::LineValues(count, &value) || value.size() != 1 || !statecheck::WholeWithin(value[0], 0, 9)) {
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading " << path << ", line "
                        << LineNumberAt(path, afterSection) << " (\"" << record
                        << "\"): [routing_model] the number of tracers must be one whole value from 0 to 9"
                        << "[end-entry]";
            }
            throw 71;
        }
        if (value[0] != RoutingTracerCount) {
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading number of tracers:\nvalue in actual control is:   "
                        << RoutingTracerCount << "\nbut value in storage file is: " << count
                        << "\n(section [routing_model] of " << path << ")\nRuvex throws..." << "[end-entry]";
            }
            throw 71;
        }
        // at stands after the first token. Stepping back by the length cut off at '(' starts the
        // passed text at that '(': for a token "2(x", it starts two chars back.
        StateTracerOrder = statetracers::MatchRecord(Writer, path, "routing_model",
                                                     record.substr(at - (first.size() - count.size())),
                                                     RoutingTracerCount, RoutingTracers);
    } else {
        // With no record, matching runs on an empty text. The seek puts the line just read back
        // for the description blocks.
        StateTracerOrder =
            statetracers::MatchRecord(Writer, path, "routing_model", "", RoutingTracerCount, RoutingTracers);
        std::fseek(file.get(), afterSection, SEEK_SET);
    }
    // Without Qg, only the tracer record is read.
    if (!Qg) return;
    // Every description gets the order before any ReadStorage, which maps file tracers through
    // StateTracer.
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->StateTracerOrder = StateTracerOrder;
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->ReadStorage(file.get(), path);
    // The fill positions, correction stores and carried flows: every line
    // up to the next section is one of them, each once.
    std::set<std::string> seen;
    while (true) {
        const long start = std::ftell(file.get());
        if (!ReadLine(file.get(), line)) break;
        if (BlankLine(line)) continue;
        // A line starting with '[' opens the next section. Seeking back leaves it for the caller's
        // next read.
        if (line[0] == '[') {
            std::fseek(file.get(), start, SEEK_SET);
            break;
        }
        const std::string where = path + ", line " + std::to_string(LineNumberAt(path, start));
        bool used = false;
        // The line is offered to each description in turn until one takes it, and then to the
        // carried flows.
        for (int k = 1; k <= DescriptionCount && !used; ++k)
            used = Descriptions[static_cast<size_t>(k)]->ReadExtraState(line, where);
        if (!used) used = ReadCarriedState(line, where);
        if (!used) {
            if (Writer) {
                *Writer << "FATAL: error in storage file content reading " << where << " (\"" << line
                        << "\"): no line the section [routing_model] holds for this run (a fill position, a "
                           "storage's outflows or concentrations of a channel of this run, or a carried flow of "
                           "one of its subbasins or inflows)"
                        << "[end-entry]";
            }
            throw 71;
        }
        // Each channel, subbasin or inflow has one line of each kind.
        if (!seen.insert(LineKey(line)).second) {
            if (Writer) {
                *Writer << "FATAL: error reading carried flows in file " << where << " (line \"" << line
                        << "\"): a second line of the same kind and place" << "[end-entry]";
            }
            throw 71;
        }
    }
    // The soil columns of the first step leave what is still owed in the rivers.
    if (RiverFlows)
        for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->HandCarriedToSoil();
}

void abflussmodellklasse::WriteStorageFile() {
    // Before the flow arrays exist there is no channel state to save.
    if (StorageElements.empty() || !Qg) return;
    // Without a given name, storage.ftz is written.
    std::string path = HasStorageName ? StorageFileName : std::string("storage.ftz");
    PrefixDirectory(OutputDirectory, path);
    // The tracers' record, when there are tracers, heads the section.
    std::string out = "[routing_model]\n";
    // ReadStorageFile also accepts a section without this record.
    if (RoutingTracerCount > 0) out += statetracers::CountLine(RoutingTracerCount, RoutingTracers);
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->WriteStorage(out);
    // All channel blocks come before all extra-state lines. The reader reads the extra lines only
    // after every description's ReadStorage.
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->WriteExtraState(out);
    WriteCarriedState(out);
    out += "\n";
    StorageContentStage local;
    // With a shared Stage, committing is left to its owner. The local stage is committed here only
    // after the whole text is written.
    StorageContentStage* stage = Stage ? Stage : &local;
    FILE* file = stage->Create(path, Writer);
    // On a short write the staged file is discarded and 18 thrown.
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
        if (Writer) *Writer << "FATAL: error writing storage content file " << path << "[end-entry]";
        stage->Discard();
        throw 18;
    }
    if (!Stage) local.Commit(Writer);
}

// Writes the run's value and the stored value side by side, then throws 72.
void abflussmodellklasse::StorageMismatchError(const std::string& text, double control, double stored) {
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading " << text << ":\nvalue in actual control is:   "
                << control << "\nbut value in storage file is: " << stored << "\nRuvex throws..." << "[end-entry]";
    }
    throw 72;
}
