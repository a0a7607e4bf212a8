#pragma once
// The bounds the drawing helper puts on itself before it reads a byte of the file it is given, so that nothing
// the file makes the decoders do can leave them:
// - memory: at most addressSpaceLimit of address space (malloc fails beyond it);
// - time: at most processorSecondsLimit of processor time in all (the window also ends a helper that takes
//   too long over one drawing, and every helper when its window closes);
// - no core dump, no file written, no program started, no process made (threads only), no signal sent to
//   another process, no limit raised again;
// - no network: no socket can be made, bound or connected (the helper talks only over the socket it was given);
// - files: opened read-only, and, where the kernel can restrict paths (Landlock), only beneath the system's
//   libraries and fonts; the file itself arrives already open.
// The helper also ends when the process that started it does.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::preview {

inline constexpr std::uint64_t addressSpaceLimit = 320ULL * 1024 * 1024;
inline constexpr unsigned processorSecondsLimit = 120;

// The folders and files beneath which the helper may still read: the system's libraries, image loaders and
// fonts, and the user's own fonts and font caches (from the environment given).
std::vector<std::string> readablePlaces();

// Puts every bound above on the calling process, for good. False when one that must hold could not be set
// (or `parent` is no longer the parent): the helper must then end without reading anything.
bool confine(pid_t parent);

}  // namespace zel::preview
