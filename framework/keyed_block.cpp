/*
 * Checks the keys of "key = value" text from the control file and turns each fault into a message
 * naming the line the user wrote. ForEachPiece cuts a brace block at ";" between its first "{" and
 * the "}" after it; BraceKeys collects keys from those pieces, and CheckBraceKeys stops at the
 * first fault. CheckLooseKeys instead scans a whole line for every "=" and collects all faults.
 * Fault offsets are positions in the checked text, and Place and Describe turn them into lines by
 * counting newlines from the Origin's first line. KeyLineChecker remembers the keys it has
 * accepted, so Check must be called line by line in file order.
 */
#include "framework/keyed_block.h"

#include <algorithm>

#include "framework/control_text.h"
#include "framework/modelobject.h"

namespace keyedblock {

namespace {

bool Blank(char c) { return controltext::IsSpace(c); }

// `text` without white space at both ends; `offset` moves to its first
// character.
std::string_view Trimmed(std::string_view text, size_t* offset) {
    // The offset is added to, never reset, so a caller passing a piece's start gets the absolute
    // position: for "  ab  " with *offset 10, first becomes 2 and last 4, "ab" is returned and
    // *offset becomes 12.
    size_t first = 0;
    while (first < text.size() && Blank(text[first])) ++first;
    size_t last = text.size();
    while (last > first && Blank(text[last - 1])) --last;
    *offset += first;
    return text.substr(first, last - first);
}

bool Known(std::string_view key, const std::vector<std::string_view>& known) {
    // A linear search comparing characters, so a key matches only when spelt exactly, case
    // included.
    return std::find(known.begin(), known.end(), key) != known.end();
}

long LineOf(const Origin* origin, std::string_view text, size_t offset) {
    const size_t end = std::min(offset, text.size());
    return origin->FirstLine + static_cast<long>(std::count(text.begin(), text.begin() + end, '\n'));
}

}  // namespace

std::string Place(const Origin* origin, std::string_view text, size_t offset) {
    // A line of 0 or below means the place is unknown, and Describe then leaves the parenthesis
    // out.
    if (!origin || origin->FirstLine <= 0) return "";
    return controltext::SourceLine(origin->Path, LineOf(origin, text, offset));
}

Origin OriginHere(FILE* stream, const std::string& path) {
    const long at = std::ftell(stream);
    return Origin{path, at >= 0 ? modelobject::LineAt(stream, at) : 0};
}

namespace {

// Calls `piece` with each non-blank piece of the brace block and its offset;
// stops when it returns false.
template <typename F> void ForEachPiece(std::string_view text, F piece) {
    const size_t open = text.find('{');
    // Without a "{" there are no pieces at all; without a "}" the last piece runs to the end of
    // the text.
    if (open == std::string_view::npos) return;
    const size_t close = text.find('}', open + 1);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    size_t start = open + 1;
    while (start < end) {
        size_t stop = text.find(';', start);
        // A ";" beyond the "}" does not count: the piece ends at the "}".
        if (stop == std::string_view::npos || stop > end) stop = end;
        size_t at = start;
        // `at` starts at the piece's offset, so Trimmed turns it into the offset of its first
        // non-blank character: in "{ a=1; b=2 }" the pieces are "a=1" at 2 and "b=2" at 7.
        const std::string_view trimmed = Trimmed(text.substr(start, stop - start), &at);
        start = stop + 1;
        if (!trimmed.empty() && !piece(trimmed, at)) return;
    }
}

}  // namespace

std::vector<KeyAt> BraceKeys(std::string_view text) {
    std::vector<KeyAt> keys;
    ForEachPiece(text, [&](std::string_view piece, size_t at) {
        const size_t equals = piece.find('=');
        // Unlike CheckBraceKeys, a piece without "=" is passed over here without a fault.
        if (equals == std::string_view::npos) return true;
        size_t keyAt = at;
        // The key is the trimmed text before the piece's first "=", so "=5" yields an empty key.
        const std::string_view key = Trimmed(piece.substr(0, equals), &keyAt);
        keys.push_back({std::string(key), keyAt});
        return true;
    });
    return keys;
}

Fault CheckBraceKeys(std::string_view text, const std::vector<std::string_view>& known) {
    Fault fault;
    std::vector<KeyAt> seen;
    // Per piece the checks run as NoEquals, then Unknown, then Repeated, and the first failing
    // piece ends the walk.
    ForEachPiece(text, [&](std::string_view piece, size_t at) {
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            fault = {FaultKind::NoEquals, std::string(piece), at, 0};
            return false;
        }
        size_t keyAt = at;
        const std::string_view key = Trimmed(piece.substr(0, equals), &keyAt);
        if (!Known(key, known)) {
            fault = {FaultKind::Unknown, std::string(key), keyAt, 0};
            return false;
        }
        for (const KeyAt& s : seen) {
            if (s.Key != key) continue;
            // A repeat carries both offsets so Describe can name the line of each occurrence.
            fault = {FaultKind::Repeated, std::string(key), keyAt, s.At};
            return false;
        }
        seen.push_back({std::string(key), keyAt});
        return true;
    });
    // Text after the "}" is checked only once every piece has passed.
    if (fault.Kind != FaultKind::None) return fault;
    const size_t open = text.find('{');
    const size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    // Without a "{" or a "}" there is no "after", and the fault stays None.
    if (close == std::string_view::npos) return fault;
    size_t at = close + 1;
    const std::string_view after = Trimmed(text.substr(at), &at);
    if (!after.empty()) {
        // Only the first line of the trailing text is quoted in the message.
        fault = {FaultKind::AfterClose, std::string(after.substr(0, after.find_first_of("\r\n"))), at, 0};
    }
    return fault;
}

std::vector<Fault> CheckLooseKeys(std::string_view line, const std::vector<std::string_view>& known) {
    std::vector<Fault> faults;
    struct Seen {
        std::string_view key;
        size_t at;
    };
    std::vector<Seen> seen;
    // Every "=" is taken in turn and the word before it found by walking back: in "a = 1 b=2" the
    // "=" at 2 gives "a" from 0 and the "=" at 7 gives "b" from 6.
    for (size_t equals = line.find('='); equals != std::string_view::npos; equals = line.find('=', equals + 1)) {
        size_t end = equals;
        while (end > 0 && Blank(line[end - 1])) --end;
        size_t begin = end;
        while (begin > 0 && !Blank(line[begin - 1]) && line[begin - 1] != '=') --begin;
        const std::string_view key = line.substr(begin, end - begin);
        // An "=" with no word before it, at the line's start or after another "=", is reported
        // with the text "=".
        if (key.empty()) {
            faults.push_back({FaultKind::NoEquals, "=", equals, 0});
            continue;
        }
        // Unknown keys never enter `seen`, so the same unknown key twice gives two Unknown faults
        // and no Repeated one.
        if (!Known(key, known)) {
            faults.push_back({FaultKind::Unknown, std::string(key), begin, 0});
            continue;
        }
        bool repeated = false;
        for (const Seen& s : seen) {
            if (s.key != key) continue;
            // A repeat is reported against the first accepted occurrence; scanning goes on to
            // collect every fault of the line.
            faults.push_back({FaultKind::Repeated, std::string(key), begin, s.at});
            repeated = true;
            break;
        }
        if (!repeated) seen.push_back({key, begin});
    }
    return faults;
}

std::string Describe(const Fault& fault, const Origin* origin, std::string_view text) {
    const std::string place = Place(origin, text, fault.At);
    const std::string quoted = "\"" + fault.Key + "\"";
    switch (fault.Kind) {
    case FaultKind::None:
        return "";
    case FaultKind::Unknown:
        return "the key " + quoted + " is not known" + (place.empty() ? "" : " (" + place + ")");
    case FaultKind::NoEquals:
        return "the text " + quoted + " is no key = value" + (place.empty() ? "" : " (" + place + ")");
    case FaultKind::AfterClose:
        return "the text " + quoted + " stands after the closing \"}\", where nothing is read" +
               (place.empty() ? "" : " (" + place + ")");
    case FaultKind::Repeated: {
        // Without a usable origin both places are dropped rather than printing offsets.
        if (!origin || origin->FirstLine <= 0) return "the key " + quoted + " is given twice";
        const std::string first = Place(origin, text, fault.FirstAt);
        return "the key " + quoted + " is given twice (" + first + ", and again at " + place + ")";
    }
    }
    return "";
}

KeyLine SplitKeyLine(std::string_view line) {
    KeyLine result;
    const size_t equals = line.find('=');
    size_t offset = 0;
    if (equals == std::string_view::npos) {
        // Without "=" the key is the first word after leading blanks: "  name  rest" gives "name",
        // with an empty value.
        const std::string_view text = Trimmed(line, &offset);
        size_t end = 0;
        while (end < text.size() && !Blank(text[end])) ++end;
        result.Key = std::string(text.substr(0, end));
        return result;
    }
    result.Key = std::string(Trimmed(line.substr(0, equals), &offset));
    // The value keeps its blanks and views `line`, so it lives only as long as the caller's
    // buffer.
    result.Value = line.substr(equals + 1);
    result.HasEquals = true;
    return result;
}

std::string LinePlace(const std::string& path, long line) {
    return line > 0 ? controltext::SourceLine(path, line) : path;
}

KeyLineChecker::KeyLineChecker(std::string path, std::vector<std::string_view> known)
    : Path(std::move(path)), KnownKeys(std::move(known)) {}

bool KeyLineChecker::Known(std::string_view key) const { return keyedblock::Known(key, KnownKeys); }

std::string KeyLineChecker::List() const {
    std::string list;
    for (size_t k = 0; k < KnownKeys.size(); ++k) {
        // Joins with ", " and puts " and " before the last: {"a","b","c"} gives "a, b and c"; one
        // key gives itself, none gives "".
        if (k > 0) list += k + 1 == KnownKeys.size() ? " and " : ", ";
        list += KnownKeys[k];
    }
    return list;
}

std::string KeyLineChecker::Check(const std::string& key, long line) {
    const std::string quoted = "\"" + key + "\"";
    // An unknown key is not recorded, so it is reported as unknown on each line it appears.
    if (!Known(key)) return "the key " + quoted + " is not known (" + LinePlace(Path, line) + ")";
    for (const auto& [seen, first] : Seen) {
        if (seen != key) continue;
        return "the key " + quoted + " is given twice (" + LinePlace(Path, first) + ", and again at " +
               LinePlace(Path, line) + ")";
    }
    // Only a known key seen for the first time is recorded, with its line, for later repeats to
    // name.
    Seen.emplace_back(key, line);
    return "";
}

bool EntryBeyondCount(FILE* stream, std::string* text, long* line) {
    std::string first;
    long at = 0;
    // Returns false when PeekFilledLine finds no filled line; `line` is then left untouched.
    if (!controltext::PeekFilledLine(stream, text, &first, &at)) return false;
    // A bracketed line such as "[section]" starts the next section and is no surplus entry.
    if (first.size() >= 2 && first.front() == '[' && first.back() == ']') return false;
    *line = at;
    return true;
}

}  // namespace keyedblock
