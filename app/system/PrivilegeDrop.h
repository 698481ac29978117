#pragma once

namespace nuvra::app {

// A program anyone may start must never read more than the user who started it: a file capability or a
// set-user-id bit would hand every local user, and every plugin Qt loads from their environment, the
// whole disk. Nothing in the application needs more than its user's own rights.
namespace PrivilegeDrop {

// Whether a process started by someone other than root holds rights beyond its user's: any capability
// (permitted, effective, inheritable or ambient), or effective or saved ids that differ from the real
// ones. Root running the program on purpose keeps root's rights and is never counted.
bool holdsMore();

// Called first thing in main, before Qt or ICU load anything: when `holdsMore`, gives every such right
// up for good (ids reset to the real ones, all capability sets emptied, no-new-privileges set so no
// program started later regains them) and writes one line to standard error. A process that cannot
// give them up ends with status 1 rather than run with them.
void dropUnneeded();

}  // namespace PrivilegeDrop
}  // namespace nuvra::app
