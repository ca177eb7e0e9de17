// Checks for runs on hostile input: tree snapshots, canary files, where tool arguments lead.
#ifndef ZELK_TESTS_HOSTILE_CHECKS_H
#define ZELK_TESTS_HOSTILE_CHECKS_H

#include <map>
#include <string>
#include <vector>

// Every entry below a folder by its path relative to it: "dir", "file:" and the bytes,
// "link:" and the target, or "other" (FIFOs and the like). Symlinks are not followed.
using tree_snapshot = std::map<std::string, std::string>;

// The tree below root; an entry whose relative path is in skipped is left out with
// everything below it.
tree_snapshot snapshot_tree(const std::string& root, const std::vector<std::string>& skipped = {});

// What changed between two snapshots, one line per path ("changed", "added", "removed");
// empty when they are the same. Contents are not printed: they may be large.
std::string tree_difference(const tree_snapshot& before, const tree_snapshot& after);

// The paths below root (root itself included) of every entry named exactly name.
std::vector<std::string> entries_named(const std::string& root, const std::string& name);

// The arguments of the stand-in's records that name something outside every one of the
// allowed folders, one per line; empty when there are none. Tool flags (".", "-load",
// "-join", "-append") are not paths; a relative argument is taken relative to game.
// Paths are compared after resolving symlinks, "." and "..".
std::string arguments_outside(const std::vector<std::vector<std::string>>& log,
                              const std::string& game, const std::vector<std::string>& allowed);

// The tool names of the records that are not among tools, one per line; empty when all are.
std::string unexpected_programs(const std::vector<std::vector<std::string>>& log,
                                const std::vector<std::string>& tools);

#endif
