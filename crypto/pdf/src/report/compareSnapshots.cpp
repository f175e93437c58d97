/*
 * Turns two snapshots into the change kinds between them, each with the 1-based pages it touches.
 * Pages are compared by position, fields by full name, and the catalog-level digests last. Each
 * finding goes through note, which records a kind even when it has no pages.
 */
#include "compareSnapshots.h"

#include <algorithm>

namespace Quor::Crypto::report {

namespace {

void note(RevisionChanges& changes, ChangeKind kind, const std::vector<int>& pages = {})
{
    std::set<int>& into = changes[kind];
    into.insert(pages.begin(), pages.end());
}

void comparePages(const Snapshot& a, const Snapshot& b, RevisionChanges& changes)
{
    const std::size_t common = std::min(a.pages.size(), b.pages.size());
    std::vector<int> moved;
    // Any position past the shorter list, or holding a different page object, counts as moved.
    // With 3 pages before and 4 after, page 4 is moved; swapping pages 2 and 3 moves both.
    for (std::size_t i = 0; i < std::max(a.pages.size(), b.pages.size()); ++i) {
        if (i >= common || a.pages[i].id != b.pages[i].id)
            moved.push_back(static_cast<int>(i + 1));
    }
    // A new /Pages root is a Pages change even when every page stays in place.
    if (!moved.empty() || a.pagesRoot != b.pagesRoot)
        note(changes, ChangeKind::Pages, moved);
    // Contents are compared by position, so a moved page is also compared with whatever now sits
    // in its place.
    for (std::size_t i = 0; i < common; ++i) {
        const PageState& x = a.pages[i];
        const PageState& y = b.pages[i];
        const int page = static_cast<int>(i + 1);
        if (x.content != y.content || x.resources != y.resources || x.attributes != y.attributes)
            note(changes, ChangeKind::PageContent, {page});
        if (x.annotations != y.annotations)
            note(changes, ChangeKind::Annotation, {page});
    }
}

// A field that was not there before: a signature when it comes signed (a
// signature or a document time stamp), otherwise a new annotation on its
// pages (an unsigned field, visible or not, is no form filling).
ChangeKind newFieldKind(const FieldState& f) { return f.signedValue ? ChangeKind::Signature : ChangeKind::Annotation; }

void compareFields(const Snapshot& a, const Snapshot& b, RevisionChanges& changes)
{
    for (const auto& [name, y] : b.fields) {
        const auto before = a.fields.find(name);
        if (before == a.fields.end()) {
            note(changes, newFieldKind(y), y.pages);
            continue;
        }
        const FieldState& x = before->second;
        // A field that switches between being a signature and not being one is Other.
        if (x.signature != y.signature) {
            note(changes, ChangeKind::Other, y.pages);
        } else if (y.signature) {
            // Signing an empty signature field is a signature; replacing or
            // removing a value, or redrawing a signed field, is not.
            if (!x.signedValue && y.signedValue)
                note(changes, ChangeKind::Signature, y.pages);
            else if (x.value != y.value || (x.signedValue && x.appearance != y.appearance))
                note(changes, ChangeKind::Other, y.pages);
            else if (x.appearance != y.appearance)
                note(changes, ChangeKind::Form, y.pages);
        } else if (x.value != y.value || x.appearance != y.appearance) {
            note(changes, ChangeKind::Form, y.pages);
        }
        // Changes outside value and appearance, in the field or widget dictionaries, count as
        // annotation changes.
        if (x.rest != y.rest)
            note(changes, ChangeKind::Annotation, y.pages);
    }
    // A field that disappears is Other, on the pages its widgets had before.
    for (const auto& [name, x] : a.fields) {
        if (!b.fields.count(name))
            note(changes, ChangeKind::Other, x.pages);
    }
}

} // namespace

RevisionChanges compareSnapshots(const Snapshot& a, const Snapshot& b)
{
    RevisionChanges changes;
    comparePages(a, b, changes);
    compareFields(a, b, changes);
    // Changes to the DSS or to /SigFlags count as signing.
    if (a.dss != b.dss || a.sigFlags != b.sigFlags)
        note(changes, ChangeKind::Signature);
    if (a.formLook != b.formLook)
        note(changes, ChangeKind::Form);
    // Damage counts only when it first appears; a revision as damaged as its predecessor adds
    // nothing here.
    if (a.catalog != b.catalog || a.form != b.form || a.info != b.info || (b.damaged && !a.damaged))
        note(changes, ChangeKind::Other);
    return changes;
}

} // namespace Quor::Crypto::report
