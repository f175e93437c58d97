#include "quor/crypto/PdfReader.h"

#include "PdfObjectScanner.h"
#include "qpdfLibrary.h"
#include "quor/core/log.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace Quor::Crypto {

namespace {

// Deeper direct nesting than any document needs; the PDF writer's parser
// recurses once per level.
constexpr int MaxNesting = 100;
// Deeper page trees than any document needs.
constexpr int MaxPageTreeDepth = 64;
// A signature dictionary is read up to this many bytes from its start.
constexpr std::uint64_t MaxSignatureObject = std::uint64_t{32} << 20;
// Decoded bytes of one object stream: far more than the objects of any
// document hold, far less than what a small compressed stream can expand to.
constexpr std::uint64_t MaxObjectStream = std::uint64_t{64} << 20;
// Elements of a byte range quoted in its error.
constexpr int QuotedRangeElements = 16;

// Every object's direct contents, nested no deeper than MaxNesting.
void checkNesting(QPDFObjectHandle object)
{
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{object, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (depth > MaxNesting)
            throw PdfReadError("object nested more than " + std::to_string(MaxNesting) + " levels deep");
        if (item.isStream())
            item = item.getDict();
        if (item.isDictionary()) {
            for (auto& entry : item.ditems()) {
                if (!entry.second.isIndirect())
                    pending.emplace_back(entry.second, depth + 1);
            }
        } else if (item.isArray()) {
            for (auto element : item.aitems()) {
                if (!element.isIndirect())
                    pending.emplace_back(element, depth + 1);
            }
        }
    }
}

// Counts what passes through and keeps none of it; refuses more than a
// limit.
class CountingSink : public Pipeline {
public:
    explicit CountingSink(std::uint64_t limit)
        : Pipeline("count", nullptr)
        , limit_(limit)
    {
    }
    void write(unsigned char const*, size_t length) override
    {
        count_ += length;
        if (count_ > limit_)
            throw PdfReadError("object stream expands to more than " + std::to_string(limit_ >> 20) + " MiB");
    }
    void finish() override { }

private:
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
};

// Object streams are decoded whole by the library: each is first decoded
// into nothing, to learn its size, before any object is taken from it.
void checkObjectStreams(QPDF& pdf, const std::map<QPDFObjGen, QPDFXRefEntry>& xref)
{
    std::set<int> streams;
    for (const auto& [id, entry] : xref) {
        if (entry.getType() == 2)
            streams.insert(entry.getObjStreamNumber());
    }
    for (int number : streams) {
        QPDFObjectHandle stream = pdf.getObject(number, 0);
        if (!stream.isStream())
            continue; // the library reports it when an object is taken from it
        CountingSink sink(MaxObjectStream);
        bool attempted = false;
        if (!stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true) || !attempted)
            throw PdfReadError("object stream " + std::to_string(number) + " cannot be decoded");
    }
}

// The page tree is a tree: no node reached twice, no deeper than
// MaxPageTreeDepth.
void checkPageTree(QPDFObjectHandle root)
{
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{root.getKey("/Pages"), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > MaxPageTreeDepth)
            throw PdfReadError("page tree nested more than " + std::to_string(MaxPageTreeDepth) + " levels deep");
        if (!node.isDictionary())
            continue;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            throw PdfReadError("loop detected in /Pages structure");
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (auto kid : kids.aitems())
                pending.emplace_back(kid, depth + 1);
        }
    }
}

std::string quoteRange(QPDFObjectHandle range)
{
    std::vector<QPDFObjectHandle> items;
    if (range.isArray()) {
        int n = 0;
        for (auto item : range.aitems()) {
            if (n++ == QuotedRangeElements)
                break;
            items.push_back(item);
        }
    } else if (!range.isNull()) {
        items.push_back(range);
    }
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i ? " " : "") + items[i].unparse();
    }
    if (range.isArray() && range.getArrayNItems() > QuotedRangeElements)
        text += " ...";
    return text + "]";
}

// The four non-negative integers of a byte range.
bool rangeNumbers(QPDFObjectHandle range, std::uint64_t (&out)[4])
{
    if (!range.isArray() || range.getArrayNItems() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = range.getArrayItem(i);
        if (!item.isInteger())
            return false;
        const long long value = item.getIntValue();
        if (value < 0)
            return false;
        out[i] = static_cast<std::uint64_t>(value);
    }
    return true;
}

} // namespace

struct PdfReader::Impl {
    boost::filesystem::path file;
    int fd = -1;
    std::uint64_t size = 0;
    QPDF pdf;
    bool formRead = false;
    // The signature fields' values with the full names of their fields.
    std::vector<std::pair<QPDFObjectHandle, std::string>> values;

    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void open()
    {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw PdfReadError("open " + file.string() + ": " + std::strerror(errno));
        struct stat st { };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw PdfReadError("open " + file.string() + ": not a regular file");
        size = static_cast<std::uint64_t>(st.st_size);
        // The library closes its own descriptor; this one stays for the
        // signed bytes.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* stream = own >= 0 ? ::fdopen(own, "rb") : nullptr;
        if (!stream) {
            if (own >= 0)
                ::close(own);
            throw PdfReadError("open " + file.string() + ": " + std::strerror(errno));
        }
        auto input = std::make_shared<FileInputSource>(file.filename().c_str(), stream, true);
        qpdfLibrary::quiet(pdf);
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(input);
        qpdfLibrary::refuseWarnings(pdf);
    }

    // Every object is parsed once, so that nothing the writer may read later
    // is left unchecked.
    void checkObjects()
    {
        checkNesting(pdf.getTrailer());
        const auto xref = pdf.getXRefTable();
        checkObjectStreams(pdf, xref);
        qpdfLibrary::refuseWarnings(pdf);
        for (const auto& [id, entry] : xref) {
            if (entry.getType() == 0)
                continue;
            checkNesting(pdf.getObject(id));
            qpdfLibrary::refuseWarnings(pdf);
        }
        checkPageTree(pdf.getRoot());
        qpdfLibrary::refuseWarnings(pdf);
    }

    // The values of the form's signature fields (its /Fields and their
    // /Kids, the type inherited), each object once, with the full names of
    // their fields.
    void readForm()
    {
        if (formRead)
            return;
        formRead = true;
        QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
        QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
        if (!fields.isArray())
            return;
        const auto xref = pdf.getXRefTable();
        // Where an object lies in the file: its own offset, or that of the
        // object stream holding it.
        auto position = [&](QPDFObjectHandle object) -> std::uint64_t {
            if (!object.isIndirect())
                return UINT64_MAX;
            auto entry = xref.find(object.getObjGen());
            if (entry != xref.end() && entry->second.getType() == 2)
                entry = xref.find(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
            if (entry == xref.end() || entry->second.getType() != 1)
                return UINT64_MAX;
            return static_cast<std::uint64_t>(entry->second.getOffset());
        };
        struct Pending {
            QPDFObjectHandle field;
            std::string type;
            std::string name;
        };
        std::set<QPDFObjGen> seenFields, seenValues;
        std::vector<Pending> pending;
        for (auto field : fields.aitems())
            pending.push_back({field, std::string(), std::string()});
        std::reverse(pending.begin(), pending.end());
        struct Found {
            std::uint64_t at;
            int id;
            QPDFObjectHandle value;
            std::string name;
        };
        std::vector<Found> found;
        while (!pending.empty()) {
            Pending p = std::move(pending.back());
            pending.pop_back();
            QPDFObjectHandle& field = p.field;
            if (!field.isDictionary() || (field.isIndirect() && !seenFields.insert(field.getObjGen()).second))
                continue;
            QPDFObjectHandle type = field.getKey("/FT");
            const std::string fieldType = type.isName() ? type.getName() : p.type;
            QPDFObjectHandle title = field.getKey("/T");
            const std::string part = title.isString() ? title.getUTF8Value() : std::string();
            const std::string name = p.name.empty() ? part : part.empty() ? p.name : p.name + "." + part;
            QPDFObjectHandle kids = field.getKey("/Kids");
            if (kids.isArray()) {
                const std::size_t first = pending.size();
                for (auto kid : kids.aitems())
                    pending.push_back({kid, fieldType, name});
                std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
            }
            if (fieldType != "/Sig")
                continue;
            QPDFObjectHandle value = field.getKey("/V");
            if (!value.isDictionary() || !(value.hasKey("/ByteRange") || value.hasKey("/Contents")))
                continue;
            if (value.isIndirect() && !seenValues.insert(value.getObjGen()).second)
                continue;
            const QPDFObjectHandle holder = value.isIndirect() ? value : field;
            found.push_back({position(holder), holder.isIndirect() ? holder.getObjectID() : INT_MAX, value, name});
        }
        std::stable_sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return std::tie(a.at, a.id) < std::tie(b.at, b.id); });
        for (auto& f : found)
            values.emplace_back(f.value, std::move(f.name));
        qpdfLibrary::refuseWarnings(pdf);
    }

    PdfSignature signature(QPDFObjectHandle value, const std::map<QPDFObjGen, QPDFXRefEntry>& xref)
    {
        PdfSignature s;
        QPDFObjectHandle range = value.getKey("/ByteRange");
        s.byteRangeText = quoteRange(range);
        QPDFObjectHandle contents = value.getKey("/Contents");
        if (contents.isString()) {
            const std::string bytes = contents.getStringValue();
            s.contents.assign(bytes.begin(), bytes.end());
        }
        std::uint64_t r[4];
        if (!rangeNumbers(range, r))
            return s;
        std::copy(std::begin(r), std::end(r), std::begin(s.range));
        if (r[0] != 0 || !value.isIndirect())
            return s;
        // Only an object of the main file has offsets of its own: one inside
        // an object stream cannot hold the gap of a byte range.
        const auto entry = xref.find(value.getObjGen());
        if (entry == xref.end() || entry->second.getType() != 1)
            return s;
        HexStringSpan span;
        const auto at = static_cast<std::uint64_t>(entry->second.getOffset());
        if (!findHexStringValue(fd, size, at, "Contents", MaxSignatureObject, span))
            return s;
        if (span.start != r[1] || span.end != r[2] || r[2] > size || r[3] > size - r[2])
            return s;
        // The scanner read the same string the library parsed (an encrypted
        // document's strings are decrypted by the library, its signature
        // values are not).
        if (!pdf.isEncrypted() && std::vector<unsigned char>(s.contents) != span.bytes)
            return s;
        s.rangeValid = true;
        s.contents = std::move(span.bytes);
        return s;
    }
};

PdfReader::PdfReader(const boost::filesystem::path& file)
    : impl_(std::make_unique<Impl>())
{
    impl_->file = file;
    qpdfLibrary::guard([&] {
        impl_->open();
        impl_->checkObjects();
    });
}

PdfReader::~PdfReader() = default;

std::uint64_t PdfReader::size() const { return impl_->size; }

int PdfReader::fd() const { return impl_->fd; }

bool PdfReader::hasSignatures()
{
    qpdfLibrary::guard([&] { impl_->readForm(); });
    return !impl_->values.empty();
}

std::vector<PdfSignature> PdfReader::signatures()
{
    std::vector<PdfSignature> out;
    qpdfLibrary::guard([&] {
        impl_->readForm();
        if (impl_->values.empty())
            return;
        const auto xref = impl_->pdf.getXRefTable();
        for (auto& [value, field] : impl_->values) {
            out.push_back(impl_->signature(value, xref));
            out.back().field = field;
        }
        qpdfLibrary::refuseWarnings(impl_->pdf);
    });
    return out;
}

} // namespace Quor::Crypto
