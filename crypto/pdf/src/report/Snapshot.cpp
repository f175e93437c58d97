/*
 * Reduces one revision, opened strictly from a prefix of the file, to the digests of a Snapshot.
 * Digester serializes objects into tagged, length-prefixed bytes and hashes them with SHA-256. It
 * replaces each indirect object by the digest of its own bytes, so renumbering objects changes
 * nothing, and it memoizes those digests per object while flagging depth cuts and unreadable
 * streams. takeSnapshot walks the form's terminal fields before the pages and records which widget
 * belongs to which field. Widget annotations then count under their field, not as page
 * annotations. Stream digests are cached across revisions in the caller's StreamDigests.
 */
#include "Snapshot.h"

#include <openssl/evp.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <stdexcept>

namespace Quor::Crypto::report {

namespace {

// Nesting of direct objects and references followed from one object; a
// deeper structure is cut there and the revision counts as damaged.
constexpr int kMaxDepth = 256;
// Bounds both the form-tree walk and the climb through /Parent for inherited page attributes.
// kMaxFields caps the field nodes visited in one form.
constexpr int kMaxFieldDepth = 32;
constexpr std::size_t kMaxFields = 1'000'000;

Digest sha256(const std::string& bytes)
{
    Digest d{};
    unsigned int size = 0;
    // Failure throws std::runtime_error, which takeSnapshot's caller treats as an unreadable
    // revision.
    if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return d;
}

// A qpdf pipeline that only hashes what passes through it.
class DigestPipeline : public Pipeline {
public:
    DigestPipeline()
        : Pipeline("digest", nullptr)
        , ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    ~DigestPipeline() override { EVP_MD_CTX_free(ctx_); }
    // The pipeline owns the OpenSSL context, so copying is deleted to keep it freed exactly once.
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    void write(unsigned char const* data, size_t length) override { EVP_DigestUpdate(ctx_, data, length); }
    void finish() override { }
    // This finalizes the context, so it gives a usable result only once per pipeline.
    Digest digest()
    {
        Digest d{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_, d.data(), &size);
        return d;
    }

private:
    EVP_MD_CTX* ctx_;
};

// An entry of a dictionary that may not be there: null for anything else
// (the reader warns when asked for an entry of a non-dictionary, and its
// warnings mark a revision as damaged).
QPDFObjectHandle entryOf(QPDFObjectHandle object, const char* key)
{
    return object.isDictionary() ? object.getKey(key) : QPDFObjectHandle::newNull();
}

void append(std::string& out, const Digest& d) { out.append(reinterpret_cast<const char*>(d.data()), d.size()); }

// Length prefixes keep concatenated values apart. Tag 's' with "ab" writes "s2:ab", so "ab"
// followed by "c" never hashes like "a" followed by "bc".
void appendCounted(std::string& out, char tag, const std::string& text)
{
    out += tag;
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// Canonical bytes of objects: values in full, each indirect object by the
// digest of its own canonical bytes (so object numbers never matter), each
// stream by its dictionary and the digest of its raw data. Back links
// (/Parent, an indirect /P) are left out; a reference back into an object
// being digested stands for "cycle".
class Digester {
public:
    Digester(QPDF& pdf, StreamDigests& streams)
        : xref_(pdf.getXRefTable())
        , streams_(streams)
    {
    }

    Digest of(QPDFObjectHandle object)
    {
        std::string out;
        feed(out, object, 0);
        return sha256(out);
    }

    Digest ofDictionary(QPDFObjectHandle dictionary, std::initializer_list<const char*> skip)
    {
        std::string out;
        if (dictionary.isDictionary())
            feedDictionary(out, dictionary, 0, skip);
        return sha256(out);
    }

    // The given entries only.
    Digest ofEntries(QPDFObjectHandle dictionary, std::initializer_list<const char*> keys)
    {
        std::string out;
        for (const char* key : keys) {
            appendCounted(out, 'K', key);
            feed(out, entryOf(dictionary, key), 0);
        }
        return sha256(out);
    }

    void feed(std::string& out, QPDFObjectHandle object, int depth)
    {
        // Past the depth bound the subtree becomes '~', and cut() later marks the snapshot
        // damaged.
        if (depth > kMaxDepth) {
            cut_ = true;
            out += '~';
            return;
        }
        // An indirect object contributes 'R' plus its own digest, never its object number.
        if (object.isIndirect()) {
            out += 'R';
            append(out, indirect(object, depth));
            return;
        }
        feedDirect(out, object, depth);
    }

    void feedDictionary(
        std::string& out, QPDFObjectHandle dictionary, int depth, std::initializer_list<const char*> skip)
    {
        out += 'd';
        for (const std::string& key : dictionary.getKeys()) {
            if (key == "/Parent" || std::find(skip.begin(), skip.end(), key) != skip.end())
                continue;
            QPDFObjectHandle value = dictionary.getKey(key);
            // A null value is skipped like an absent key, so adding an entry set to null changes
            // no digest. Only an indirect /P is dropped; a direct /P still counts.
            if (value.isNull() || (key == "/P" && value.isIndirect()))
                continue;
            appendCounted(out, 'K', key);
            feed(out, value, depth + 1);
        }
        out += 'e';
    }

    bool cut() const { return cut_; }

private:
    Digest indirect(QPDFObjectHandle object, int depth)
    {
        const QPDFObjGen id = object.getObjGen();
        // Memoized per Digester, so an object reachable from many places is serialized once per
        // snapshot.
        if (const auto known = memo_.find(id); known != memo_.end())
            return known->second;
        // open_ holds the objects whose bytes are still being built. Meeting one again means a
        // cycle, which hashes as a fixed marker instead of recursing.
        if (!open_.insert(id).second)
            return sha256("cycle");
        std::string out;
        feedDirect(out, object, depth + 1);
        open_.erase(id);
        const Digest d = sha256(out);
        memo_.emplace(id, d);
        return d;
    }

    void feedDirect(std::string& out, QPDFObjectHandle object, int depth)
    {
        switch (object.getTypeCode()) {
        case ot_boolean:
            out += object.getBoolValue() ? 't' : 'f';
            break;
        case ot_integer:
            appendCounted(out, 'i', std::to_string(object.getIntValue()));
            break;
        case ot_real:
            // Hashed as the text qpdf returns for the real, not as a parsed number.
            appendCounted(out, 'r', object.getRealValue());
            break;
        case ot_string:
            appendCounted(out, 's', object.getStringValue());
            break;
        case ot_name:
            appendCounted(out, 'N', object.getName());
            break;
        case ot_array: {
            const int n = object.getArrayNItems();
            appendCounted(out, 'a', std::to_string(n));
            for (int i = 0; i < n; ++i)
                feed(out, object.getArrayItem(i), depth + 1);
            break;
        }
        case ot_dictionary:
            feedDictionary(out, object, depth, {});
            break;
        case ot_stream:
            out += 'S';
            // /Length is skipped in the stream's dictionary. The raw data's digest follows.
            feedDictionary(out, object.getDict(), depth, {"/Length"});
            append(out, streamData(object));
            break;
        default:
            out += 'n';
        }
    }

    Digest streamData(QPDFObjectHandle stream)
    {
        const QPDFObjGen id = stream.getObjGen();
        const auto entry = xref_.find(id);
        // Only objects stored uncompressed at a file offset (xref type 1) get an offset. Any other
        // stream gets -1 and is neither cached nor named by position.
        const qpdf_offset_t offset =
            entry != xref_.end() && entry->second.getType() == 1 ? entry->second.getOffset() : -1;
        QPDFObjectHandle length = stream.getDict().getKey("/Length");
        const auto key =
            std::make_tuple(id.getObj(), id.getGen(), offset, length.isInteger() ? length.getIntValue() : -1);
        if (offset >= 0) {
            if (const auto known = streams_.known.find(key); known != streams_.known.end())
                return known->second;
            // A stream in the signed prefix is named by its offset and length instead of being
            // read, unless a newer stream shares its length or has an unknown one. With oldBytes 0
            // this never applies.
            if (static_cast<std::uint64_t>(offset) < streams_.oldBytes &&
                !streams_.newLengths.count(std::get<3>(key)) && !streams_.newLengths.count(-1))
                return sha256("at " + std::to_string(offset) + " " + std::to_string(std::get<3>(key)));
        }
        DigestPipeline pipeline;
        Digest d{};
        try {
            // qpdf_dl_none hashes the stored, still-encoded bytes. The last argument silences
            // qpdf's warnings, so a read failure shows up only as the exception.
            stream.pipeStreamData(&pipeline, 0, qpdf_dl_none, true);
            d = pipeline.digest();
        } catch (const std::exception& e) {
            // An unreadable stream still yields a digest, built from the error text, and marks the
            // revision damaged.
            cut_ = true;
            d = sha256(std::string("unreadable stream: ") + e.what());
        }
        if (offset >= 0)
            streams_.known.emplace(key, d);
        return d;
    }

    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    StreamDigests& streams_;
    std::map<QPDFObjGen, Digest> memo_;
    std::set<QPDFObjGen> open_;
    bool cut_ = false;
};

std::string utf8(QPDFObjectHandle text) { return text.isString() ? text.getUTF8Value() : std::string(); }

void walkFields(QPDFObjectHandle node, const std::string& parentName, const std::string& parentType, int depth,
    std::set<QPDFObjGen>& seen, std::size_t& count,
    const std::function<void(const std::string&, QPDFObjectHandle&, const std::string&)>& visit)
{
    // Non-dictionaries are ignored. Nesting deeper than kMaxFieldDepth, or reaching kMaxFields
    // visited nodes in the whole walk, stops descent.
    if (!node.isDictionary() || depth > kMaxFieldDepth || count >= kMaxFields)
        return;
    // Each indirect node is visited at most once per walk, which also breaks /Kids cycles.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return;
    ++count;
    const std::string part = utf8(node.getKey("/T"));
    // Partial names are joined with dots: parent "a" and /T "b" give "a.b". A kid whose /T is not
    // a string keeps its parent's name.
    const std::string name = parentName.empty() ? part : part.empty() ? parentName : parentName + "." + part;
    QPDFObjectHandle ft = node.getKey("/FT");
    // /FT comes from the nearest ancestor that has it as a name.
    const std::string type = ft.isName() ? ft.getName() : parentType;
    QPDFObjectHandle kids = node.getKey("/Kids");
    bool hasFieldKids = false;
    if (kids.isArray()) {
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            // Kids without /T are widgets, not fields. A node whose kids are all widgets is
            // therefore terminal and gets visited.
            if (kid.isDictionary() && kid.hasKey("/T")) {
                hasFieldKids = true;
                walkFields(kid, name, type, depth + 1, seen, count, visit);
            }
        }
    }
    if (!hasFieldKids)
        visit(name, node, type);
}

// The widgets of a terminal field: its kids, or the field itself.
std::vector<QPDFObjectHandle> widgetsOf(QPDFObjectHandle field)
{
    std::vector<QPDFObjectHandle> widgets;
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            if (kids.getArrayItem(i).isDictionary())
                widgets.push_back(kids.getArrayItem(i));
        }
    }
    // A field with no dictionary kids serves as its own widget.
    if (widgets.empty())
        widgets.push_back(field);
    return widgets;
}

} // namespace

void forEachTerminalField(
    QPDF& pdf, const std::function<void(const std::string&, QPDFObjectHandle&, const std::string&)>& visit)
{
    QPDFObjectHandle fields = entryOf(pdf.getRoot().getKey("/AcroForm"), "/Fields");
    if (!fields.isArray())
        return;
    std::set<QPDFObjGen> seen;
    std::size_t count = 0;
    for (int i = 0; i < fields.getArrayNItems(); ++i)
        walkFields(fields.getArrayItem(i), "", "", 0, seen, count, visit);
}

int docMdpOf(QPDF& pdf, QPDFObjectHandle& value)
{
    if (!value.isDictionary())
        return 0;
    auto levelOf = [](QPDFObjectHandle params) {
        QPDFObjectHandle p = entryOf(params, "/P");
        // A /P that is missing, not an integer, or outside 1 to 3 reads as 2.
        const long long level = p.isInteger() ? p.getIntValue() : 2;
        return level >= 1 && level <= 3 ? static_cast<int>(level) : 2;
    };
    QPDFObjectHandle references = value.getKey("/Reference");
    if (references.isArray()) {
        for (int i = 0; i < references.getArrayNItems(); ++i) {
            QPDFObjectHandle reference = references.getArrayItem(i);
            // The first /DocMDP reference decides; the catalog's /Perms is consulted only when
            // there is none.
            if (reference.isDictionary() && reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
                return levelOf(reference.getKey("/TransformParams"));
        }
    }
    QPDFObjectHandle perms = entryOf(pdf.getRoot().getKey("/Perms"), "/DocMDP");
    // Matching is by object identity, so only an indirect value can be named by /Perms /DocMDP,
    // and it then counts as level 2.
    if (perms.isIndirect() && value.isIndirect() && perms.getObjGen() == value.getObjGen())
        return 2;
    return 0;
}

std::unique_ptr<QPDF> openRevision(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length)
{
    auto pdf = std::make_unique<QPDF>();
    // Warnings are silenced but still counted, and takeSnapshot reads numWarnings() to flag
    // damage.
    pdf->setSuppressWarnings(true);
    // Recovery is off, so a broken structure throws instead of being rebuilt.
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<RevisionInput>(file, length));
    return pdf;
}

std::set<long long> newStreamLengths(
    const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length, std::uint64_t oldBytes)
{
    std::unique_ptr<QPDF> pdf = openRevision(file, length);
    std::set<long long> lengths;
    for (const auto& [id, entry] : pdf->getXRefTable()) {
        // Only uncompressed objects written at or after oldBytes count as new.
        if (entry.getType() != 1 || static_cast<std::uint64_t>(entry.getOffset()) < oldBytes)
            continue;
        QPDFObjectHandle object = pdf->getObjectByObjGen(id);
        if (object.isStream()) {
            QPDFObjectHandle size = object.getDict().getKey("/Length");
            // A non-integer length records -1. Through streamData's check, that makes every old
            // stream be read.
            lengths.insert(size.isInteger() ? size.getIntValue() : -1);
        }
    }
    return lengths;
}

Snapshot takeSnapshot(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t length, StreamDigests& streams)
{
    std::unique_ptr<QPDF> document = openRevision(file, length);
    QPDF& pdf = *document;
    Digester digest(pdf, streams);
    Snapshot s;
    QPDFObjectHandle root = pdf.getRoot();

    // The field walk fills this map and the page loop reads it, so fields must be walked before
    // pages.
    std::map<QPDFObjGen, std::string> widgetField;
    forEachTerminalField(pdf, [&](const std::string& name, QPDFObjectHandle& field, const std::string& type) {
        FieldState f;
        f.signature = type == "/Sig";
        QPDFObjectHandle value = field.getKey("/V");
        f.signedValue = f.signature && value.isDictionary();
        f.value = digest.of(value);
        // The DocMDP level is looked up only for signature fields whose /V is a dictionary.
        f.docMdp = f.signedValue ? docMdpOf(pdf, value) : 0;
        std::string look;
        std::string rest;
        // rest covers the field dictionary minus its value, appearance, kids and name. It also
        // covers each separate widget's dictionary minus its appearance.
        digest.feedDictionary(rest, field, 0, {"/V", "/AP", "/AS", "/Kids", "/T"});
        for (QPDFObjectHandle& widget : widgetsOf(field)) {
            digest.feed(look, widget.getKey("/AP"), 0);
            digest.feed(look, widget.getKey("/AS"), 0);
            if (widget.getObjGen() != field.getObjGen())
                digest.feedDictionary(rest, widget, 0, {"/AP", "/AS"});
            if (widget.isIndirect())
                widgetField.emplace(widget.getObjGen(), name);
        }
        f.appearance = sha256(look);
        f.rest = sha256(rest);
        s.fields[name] = f;
    });

    s.pagesRoot = root.getKey("/Pages").getObjGen();
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = pages[i];
        PageState p;
        p.id = page.getObjGen();
        p.content = digest.of(page.getKey("/Contents"));
        // Climbs /Parent up to kMaxFieldDepth levels for an inherited key. On a repeated node it
        // returns that node's entry, which is null if absent.
        auto inherited = [&](const char* key) {
            QPDFObjectHandle at = page;
            std::set<QPDFObjGen> seen;
            for (int depth = 0; at.isDictionary() && depth < kMaxFieldDepth; ++depth) {
                if (at.hasKey(key) || (at.isIndirect() && !seen.insert(at.getObjGen()).second))
                    return at.getKey(key);
                at = at.getKey("/Parent");
            }
            return QPDFObjectHandle::newNull();
        };
        p.resources = digest.of(inherited("/Resources"));
        std::string attributes;
        // feedDictionary skips /Parent, so inherited boxes and rotation are added here explicitly.
        // A change on an ancestor then still shows on the page.
        digest.feedDictionary(attributes, page, 0, {"/Contents", "/Resources", "/Annots"});
        for (const char* key : {"/MediaBox", "/CropBox", "/Rotate"})
            digest.feed(attributes, inherited(key), 0);
        p.attributes = sha256(attributes);
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (annotations.isArray()) {
            for (int k = 0; k < annotations.getArrayNItems(); ++k) {
                QPDFObjectHandle annotation = annotations.getArrayItem(k);
                const auto widget =
                    annotation.isIndirect() ? widgetField.find(annotation.getObjGen()) : widgetField.end();
                // Widgets of form fields are credited to their field's 1-based pages and kept out
                // of the page's annotation list.
                if (widget != widgetField.end()) {
                    s.fields[widget->second].pages.push_back(static_cast<int>(i + 1));
                    continue;
                }
                p.annotations.push_back(digest.of(annotation));
            }
        }
        // Sorting means that reordering /Annots alone is no change.
        std::sort(p.annotations.begin(), p.annotations.end());
        s.pages.push_back(std::move(p));
    }

    s.catalog = digest.ofDictionary(root, {"/Pages", "/AcroForm", "/DSS"});
    QPDFObjectHandle form = root.getKey("/AcroForm");
    s.form = digest.ofDictionary(form, {"/Fields", "/DR", "/DA", "/NeedAppearances", "/SigFlags"});
    s.formLook = digest.ofEntries(form, {"/DR", "/DA", "/NeedAppearances"});
    s.sigFlags = digest.ofEntries(form, {"/SigFlags"});
    s.dss = digest.of(root.getKey("/DSS"));
    s.info = digest.of(pdf.getTrailer().getKey("/Info"));
    // Any reader warning, depth cut or unreadable stream marks the revision damaged.
    s.damaged = pdf.numWarnings() > 0 || digest.cut();
    return s;
}

} // namespace Quor::Crypto::report
