#pragma once

#include "Snapshot.h"
#include "quor/crypto/SignatureChangeReport.h"

#include <map>
#include <set>

namespace Quor::Crypto::report {

// The changes from one revision to the next: each kind found, with the
// pages (1-based) it touches.
using RevisionChanges = std::map<ChangeKind, std::set<int>>;

RevisionChanges compareSnapshots(const Snapshot& before, const Snapshot& after);

} // namespace Quor::Crypto::report
