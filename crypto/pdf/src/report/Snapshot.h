#pragma once

// What one revision of a document holds, as digests of its reachable
// content: pages (content, resources, other attributes, annotations), form
// fields by full name (value, appearance, the rest), and the catalog's
// remaining entries. Two revisions compare by these digests, not by object
// numbers.

#include "RevisionInput.h"

#include <qpdf/QPDFObjGen.hh>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace Quor::Crypto::report {

using Digest = std::array<unsigned char, 32>;

struct PageState {
    QPDFObjGen id;
    Digest content{};
    Digest resources{};
    Digest attributes{};             // the page's other entries, inherited boxes and rotation included
    std::vector<Digest> annotations; // other than the form's widgets, sorted
};

struct FieldState {
    bool signature = false;   // /FT /Sig
    bool signedValue = false; // a signature field with a value
    Digest value{};
    Digest appearance{};
    Digest rest{};
    std::vector<int> pages; // of its widgets
    int docMdp = 0;         // P of a certifying signature value, else 0
};

struct Snapshot {
    QPDFObjGen pagesRoot;
    std::vector<PageState> pages;
    std::map<std::string, FieldState> fields;
    Digest catalog{};  // entries other than /Pages, /AcroForm, /DSS
    Digest form{};     // /AcroForm entries other than the ones below
    Digest formLook{}; // /DR, /DA, /NeedAppearances
    Digest sigFlags{};
    Digest dss{};
    Digest info{};
    bool damaged = false; // the reader warned while walking it
};

// Digests of stream data, kept across the revisions of one report. A
// stream at the same offset with the same length has the same bytes in
// every revision, so each is read once. Streams that lie in the signed part
// of the file (before `oldBytes`) are not read at all unless a stream
// written later has the same length and so may hold the same bytes: their
// place stands for their content.
struct StreamDigests {
    std::map<std::tuple<int, int, qpdf_offset_t, long long>, Digest> known;
    std::uint64_t oldBytes = 0;
    std::set<long long> newLengths;
};

// The document made of the file's first `length` bytes, read strictly (a
// damaged structure throws instead of being repaired).
std::unique_ptr<QPDF> openRevision(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length);

// The lengths of the streams that the revision ending at `length` defines
// after the first `oldBytes` bytes of the file.
std::set<long long> newStreamLengths(
    const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length, std::uint64_t oldBytes);

// Loads the first `length` bytes of the file as a document and takes its
// snapshot. Throws (qpdf's or std::runtime_error) when it cannot be read.
Snapshot takeSnapshot(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length, StreamDigests& streams);

// The terminal fields of a document's form, each with its full name, in
// form order; each field object once, depth and count bounded.
void forEachTerminalField(
    QPDF& pdf, const std::function<void(const std::string&, QPDFObjectHandle&, const std::string& type)>& visit);

// DocMDP P of a signature value (its /Reference or the catalog's /Perms
// /DocMDP naming it), 0 when it certifies nothing.
int docMdpOf(QPDF& pdf, QPDFObjectHandle& value);

} // namespace Quor::Crypto::report
