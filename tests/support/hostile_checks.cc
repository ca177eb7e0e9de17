// Tree snapshots, canary searches and argument checks for the hostile-input tests.
#include "hostile_checks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "scratch.h"

namespace fs = std::filesystem;

// Walks folder trees into maps, compares two such maps, and tests logged commands against
// permitted folders and tool names. The findings come back as text or a list and no test failure
// is raised here, so the caller has to look at the result. A before and an after snapshot need the
// same skipped list, or the skipped entries show up as differences. The two log checks read a
// record as a tool name followed by its arguments.
tree_snapshot snapshot_tree(const std::string& root, const std::vector<std::string>& skipped) {
    tree_snapshot tree;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string relative = fs::path(it->path()).lexically_relative(root).string();
        if (std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
            // Without this the walk would still go down into the skipped folder and record its
            // children, whose longer relative paths are not in the list.
            it.disable_recursion_pending();
            continue;
        }
        // symlink_status describes the link itself, so a link to a folder is recorded as a link
        // and not as the folder it leads to.
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            tree[relative] = "link:" + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "dir";
        } else if (fs::is_regular_file(status)) {
            tree[relative] = "file:" + read_file(it->path().string()).value_or("<unreadable>");
        } else {
            tree[relative] = "other";
        }
    }
    // A failure to open root or to step forward ends the loop early. The extra entry marks the
    // partial map, so comparing it with a complete one shows a difference.
    if (ec) tree["<walk error>"] = ec.message();
    return tree;
}

std::string tree_difference(const tree_snapshot& before, const tree_snapshot& after) {
    std::string text;
    for (const auto& entry : before) {
        const auto found = after.find(entry.first);
        if (found == after.end()) text += "removed: " + entry.first + "\n";
        else if (found->second != entry.second) text += "changed: " + entry.first + "\n";
    }
    // The first loop cannot see paths that exist only in after. With a and b before, and a changed
    // b and c after, the text reads removed a, changed b, added c.
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) text += "added: " + entry.first + "\n";
    }
    return text;
}

std::vector<std::string> entries_named(const std::string& root, const std::string& name) {
    std::vector<std::string> found;
    // The iterator yields only what lies below root, so root needs its own test.
    if (fs::path(root).filename() == name) found.push_back(root);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name) found.push_back(it->path().string());
    }
    return found;
}

namespace {

bool is_tool_flag(const std::string& argument) {
    return argument == "." || argument == "-load" || argument == "-join" || argument == "-append";
}

// The path with symlinks, "." and ".." resolved as far as it exists, the rest lexically.
std::string resolved(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return (ec ? path.lexically_normal() : canonical).string();
}

// The comparison is plain text, so both paths must be resolved first. The closing slash keeps it
// to whole path parts: for the folder /t/a, /t/a/b is inside but /t/ab is not, nor is /t/a itself.
bool lies_inside(const std::string& path, const std::string& folder) {
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string arguments_outside(const std::vector<std::vector<std::string>>& log,
                              const std::string& game, const std::vector<std::string>& allowed) {
    std::vector<std::string> folders;
    // Resolved the same way as the arguments, or an allowed folder reached through a symlink would
    // match none of them.
    for (const std::string& folder : allowed) folders.push_back(resolved(folder));
    std::string text;
    for (const std::vector<std::string>& record : log) {
        // Starts at 1 because entry 0 is the tool name. An empty record makes no pass, so
        // record[0] below is there whenever it is read.
        for (size_t i = 1; i < record.size(); ++i) {
            if (is_tool_flag(record[i])) continue;
            const fs::path given(record[i]);
            const std::string path = resolved(given.is_absolute() ? given : fs::path(game) / given);
            bool inside = false;
            for (const std::string& folder : folders) inside = inside || lies_inside(path, folder);
            if (!inside) text += record[0] + " got " + record[i] + " (" + path + ")\n";
        }
    }
    return text;
}

std::string unexpected_programs(const std::vector<std::vector<std::string>>& log,
                                const std::vector<std::string>& tools) {
    std::string text;
    for (const std::vector<std::string>& record : log) {
        // An empty record is reported under a placeholder name instead of being passed over.
        const std::string name = record.empty() ? std::string("<empty record>") : record[0];
        if (std::find(tools.begin(), tools.end(), name) == tools.end()) text += name + "\n";
    }
    return text;
}
