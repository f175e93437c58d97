#pragma once

#include <QtGlobal>
#include <string>

namespace Quor::Vosk {

// The program name the module starts and is willing to signal.
inline constexpr char SERVER_PROGRAM_NAME[] = "QuorVoskServer";

// "./QuorVoskServer" when something exists there, otherwise
// "./QuorModules/QuorVoskServer"; both relative to the current folder.
// `found` tells whether something exists at the returned path.
std::string findServerProgram(bool& found);

// Starts the program as a detached process without arguments; it inherits
// the current folder. False when it could not be started.
bool startServerProgram(const std::string& path);

// True when `pid` names a live process of the program QuorVoskServer (its
// executable's file name, as the kernel reports it).
bool isQuorVoskServerProcess(qint64 pid);

// True when `pid` has ended with all its threads (no such process, or a
// zombie): only then has it let go of its memory, the shared-memory block
// included. A killed process's main thread turns zombie while its other
// threads may still be on their way out.
bool processEnded(qint64 pid);

enum class KillResult {
    Killed,    // signal 9 sent and the process has ended
    NotServer, // `pid` is no running QuorVoskServer: nothing was signalled
    Failed,    // the signal could not be sent; `error` holds errno
};

struct KillOutcome {
    KillResult result = KillResult::NotServer;
    int error = 0;
};

// Sends SIGKILL to `pid` once it is confirmed to be a running QuorVoskServer,
// then waits a little for it to end, so that the shared-memory block it held
// is released when this returns.
KillOutcome killServerProcess(qint64 pid);

} // namespace Quor::Vosk
