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
    bool signature = false; // /FT /Sig
    bool signed_ = false;   // a signature field with a value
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

// Digests of stream data already read, kept across revisions: a stream at
// the same offset with the same length has the same bytes in every
// revision, so each is read once per report.
using StreamDigests = std::map<std::tuple<int, int, qpdf_offset_t, long long>, Digest>;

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
