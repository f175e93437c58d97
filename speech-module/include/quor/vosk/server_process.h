#pragma once

#include <QtGlobal>
#include <string>

namespace Quor::Vosk {

// The program name the module starts.
inline constexpr char SERVER_PROGRAM_NAME[] = "QuorVoskServer";

// "./QuorVoskServer" when something exists there, otherwise
// "./QuorModules/QuorVoskServer"; both relative to the current folder.
// `found` tells whether something exists at the returned path.
std::string findServerProgram(bool& found);

// Starts the program as a detached process without arguments; it inherits
// the current folder. False when it could not be started.
bool startServerProgram(const std::string& path);

// What marks a process as the server this module starts: its executable is
// the program the module would launch, or it created the block holding the
// server record. Any process of the user can write a record naming any
// process; the name of a program proves nothing.
struct ServerIdentity {
    std::string program;     // path of the program; empty when none is found
    qint64 blockCreator = 0; // process that created the block; 0 when unknown
};

// The identity as seen from the current folder, with `blockCreator` given.
ServerIdentity serverIdentity(qint64 blockCreator);

// True when `pid` names a live process that fits `identity`.
bool isServerProcess(qint64 pid, const ServerIdentity& identity);

// True when `pid` has ended with all its threads (no such process, or a
// zombie): only then has it let go of its memory, the shared-memory block
// included. A killed process's main thread turns zombie while its other
// threads may still be on their way out.
bool processEnded(qint64 pid);

enum class KillResult {
    Killed,    // signal 9 sent and the process has ended
    NotServer, // `pid` is not the running server: nothing was signalled
    Failed,    // the signal could not be sent; `error` holds errno
};

struct KillOutcome {
    KillResult result = KillResult::NotServer;
    int error = 0;
};

// Sends SIGKILL to `pid` once it is confirmed to be the running server of
// `identity`, then waits a little for it to end, so that the shared-memory
// block it held is released when this returns.
KillOutcome killServerProcess(qint64 pid, const ServerIdentity& identity);

} // namespace Quor::Vosk
