// Replacing a file whole: readers see either the old contents or the new,
// never a part, and the rest is as a plain overwrite through the name would
// leave it.
#pragma once

#include <functional>
#include <string>
#include <system_error>

// Replaces the file that name finally names, following symbolic links, with
// what write puts through the descriptor it is given, an empty file of its
// own. That file is made beside the one it replaces and renamed over it only
// once written and synced. The replacement keeps the old file's permission
// bits, its access ACL and, where the process may, its owner and group (where
// it may not keep the group, its own group gets what others had); the links
// stay links. A file that the process could not open for writing is left
// alone, as are pipes and devices, which a rename would turn into plain files.
// On any failure, or on SIGINT, SIGTERM, SIGHUP or SIGABRT during the write,
// the old file is left as it was and nothing else remains; the result says
// what went wrong, and what write throws is passed on after the same cleanup.
// The folder must be one the process may write.
[[nodiscard]] std::error_code ReplaceFile(const std::string& name,
                                          const std::function<std::error_code(int fd)>& write);

// Writes all of text to fd, going on after an interrupted write.
[[nodiscard]] std::error_code WriteAll(int fd, const std::string& text);
