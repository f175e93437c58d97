/*
 * Turns a signed file's incremental revisions into a list, for each signature, of what changed
 * after the revision that signature covers. splitRevisions finds where each revision ends, and
 * revisionOf maps each signature's byte range to a 1-based revision. takeSnapshot digests every
 * revision from the earliest signed one on, and all those calls share one StreamDigests.
 * compareSnapshots turns consecutive snapshots into change kinds with their pages. The DocMDP
 * level that a certifying signature has in its own revision then decides whether the later changes
 * were permitted.
 */
#include "quor/crypto/SignatureChangeReport.h"

#include "compareSnapshots.h"
#include "revisions.h"

#include <algorithm>
#include <stdexcept>

namespace Quor::Crypto {

using namespace report;

// Other, and any value the switch does not list, falls through to "other".
const char* changeKindName(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Signature:
        return "signature";
    case ChangeKind::Form:
        return "form";
    case ChangeKind::Annotation:
        return "annotation";
    case ChangeKind::PageContent:
        return "page_content";
    case ChangeKind::Pages:
        return "pages";
    case ChangeKind::Other:
        break;
    }
    return "other";
}

// An empty list gives "none". Otherwise the kind that compares greatest under the enum's declared
// order picks the word, and any kind beyond the three listed gives "other".
std::string changeLevel(const std::vector<PdfChange>& changes)
{
    ChangeKind worst = ChangeKind::Signature;
    if (changes.empty())
        return "none";
    for (const PdfChange& c : changes)
        worst = std::max(worst, c.kind);
    switch (worst) {
    case ChangeKind::Signature:
        return "signatures";
    case ChangeKind::Form:
        return "form";
    case ChangeKind::Annotation:
        return "annotations";
    default:
        return "other";
    }
}

namespace {

// The revision a byte range reaches: the one whose end it matches, else the
// last one that ends before it (the range then covers part of the next,
// which counts as changed after it).
int revisionOf(const std::vector<Revision>& revisions, std::uint64_t rangeEnd)
{
    // Example: revision 1 has eofEnd 1000 and end 1002, and revision 2 has 2000 and 2001. A range
    // ending at 1001 gives 1. One ending at 1500 also gives 1, and revision 2 is then only partly
    // covered. One ending at 500 gives 0: it covers no whole revision.
    int reached = 0;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
        if (rangeEnd >= revisions[i].eofEnd && rangeEnd <= revisions[i].end)
            return static_cast<int>(i + 1);
        if (revisions[i].end <= rangeEnd)
            reached = static_cast<int>(i + 1);
    }
    return reached;
}

// P 1 permits no later change at all. P 2 permits kinds up to Form, and any other P permits kinds
// up to Annotation, compared in the enum's declared order.
bool allowedBy(int p, ChangeKind kind)
{
    if (p == 1)
        return false;
    const ChangeKind highest = p == 2 ? ChangeKind::Form : ChangeKind::Annotation;
    return kind <= highest;
}

} // namespace

std::vector<SignatureChanges> reportSignatureChanges(
    const boost::filesystem::path& pdf, const std::vector<ReportedSignature>& signatures)
{
    const auto file = std::make_shared<const ReadOnlyFile>(pdf);
    const std::vector<Revision> revisions = splitRevisions(file);
    if (revisions.empty() || !revisions.front().readable)
        throw std::runtime_error("can't find PDF cross-reference table in " + file->name());
    const int count = static_cast<int>(revisions.size());

    std::vector<int> signedRevision(signatures.size());
    // Starts at count, so with no signatures the loop below visits only the last revision. A
    // signature whose range ends before the first revision's end drives first to 0.
    int first = count;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        signedRevision[i] = revisionOf(revisions, signatures[i].rangeEnd);
        first = std::min(first, signedRevision[i]);
    }

    // Each revision from the earliest signed one on, compared with the last
    // readable one before it; the DocMDP level of each signature read from
    // the revision it signed.
    StreamDigests streams;
    // Indexed by 1-based revision; slot 0 stays unused.
    std::vector<RevisionChanges> changed(static_cast<std::size_t>(count) + 1);
    // Maps revision, then field name, to the P of each certifying value seen in that revision.
    std::map<int, std::map<std::string, int>> docMdp;
    std::optional<Snapshot> previous;
    const int start = std::max(first, 1);
    // Runs only when something is signed and a later revision exists. newest backs off past
    // unreadable revisions at the tail, but never below the first signed one.
    if (first >= 1 && first < count) {
        // Streams of the signed part are read only when a later one may
        // hold the same bytes.
        int newest = count;
        while (newest > first && !revisions[static_cast<std::size_t>(newest - 1)].readable)
            --newest;
        try {
            streams.oldBytes = revisions[static_cast<std::size_t>(first - 1)].end;
            streams.newLengths =
                newStreamLengths(file, revisions[static_cast<std::size_t>(newest - 1)].end, streams.oldBytes);
        } catch (const std::exception&) {
            // If the newest revision cannot be opened, oldBytes 0 turns off the position shortcut,
            // so every stream is read and hashed.
            streams.oldBytes = 0;
        }
    }
    // previous advances only on a successful snapshot. A revision after an unreadable one is
    // therefore compared with the last good one, while the unreadable one itself is marked Other.
    for (int r = start; r <= count; ++r) {
        const Revision& revision = revisions[static_cast<std::size_t>(r - 1)];
        std::optional<Snapshot> current;
        if (revision.readable) {
            try {
                // A load failure leaves current empty instead of aborting the report.
                current = takeSnapshot(file, revision.end, streams);
            } catch (const std::exception&) {
            }
        }
        if (current) {
            for (const auto& [name, field] : current->fields) {
                if (field.docMdp)
                    docMdp[r][name] = field.docMdp;
            }
        }
        // The start revision is only the baseline and gets no comparison. It is marked Other only
        // when some signature ends before it (first is 0). The operator[] below records Other with
        // no pages.
        if (r > start && current && previous)
            changed[static_cast<std::size_t>(r)] = compareSnapshots(*previous, *current);
        else if (r > start || first == 0)
            changed[static_cast<std::size_t>(r)][ChangeKind::Other]; // unreadable, or nothing signed before it
        if (current)
            previous = std::move(current);
    }

    std::vector<SignatureChanges> out;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        SignatureChanges entry;
        entry.revision = signedRevision[i];
        entry.revisions = count;
        // A signature covers the whole file when its range reaches the file's end, or when it
        // signed the last revision through its "%%EOF" and only that revision's line end follows.
        entry.wholeFile = signatures[i].rangeEnd >= file->size() ||
            (signedRevision[i] == count && signatures[i].rangeEnd >= revisions.back().eofEnd);
        for (int r = signedRevision[i] + 1; r <= count; ++r) {
            for (const auto& [kind, pages] : changed[static_cast<std::size_t>(r)]) {
                PdfChange change;
                change.revision = r;
                change.kind = kind;
                change.pages.assign(pages.begin(), pages.end());
                // The first later verified signature whose range covers it.
                int coverRevision = count + 1;
                // Among the other verified signatures that signed revision r or later, the one
                // with the lowest revision wins. The strict < keeps the earliest listed one on
                // ties. If none qualifies, coveredBy keeps its constructed value.
                for (std::size_t k = 0; k < signatures.size(); ++k) {
                    if (k != i && signatures[k].verified && signedRevision[k] >= r &&
                        signedRevision[k] < coverRevision) {
                        coverRevision = signedRevision[k];
                        change.coveredBy = signatures[k].field;
                    }
                }
                entry.changes.push_back(change);
            }
        }
        const auto levels = docMdp.find(signedRevision[i]);
        if (levels != docMdp.end()) {
            const auto level = levels->second.find(signatures[i].field);
            if (level != levels->second.end()) {
                Certification c;
                c.p = level->second;
                // all_of is true on an empty list, so a certification with no later changes counts
                // as kept.
                c.kept = std::all_of(entry.changes.begin(), entry.changes.end(),
                    [&](const PdfChange& change) { return allowedBy(c.p, change.kind); });
                entry.certification = c;
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace Quor::Crypto
