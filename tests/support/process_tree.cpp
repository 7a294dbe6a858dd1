#include "support/process_tree.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

std::string read_proc(pid_t pid, const char* what) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / what);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // The name in parentheses may hold spaces and parentheses: read after the last one.
    const std::string stat = read_proc(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid) out.emplace(ppid, pid);
  }
  return out;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  const auto children = children_by_parent();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::string process_name(pid_t pid) {
  std::string name = read_proc(pid, "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

double process_pss_kb(pid_t pid) {
  std::istringstream in(read_proc(pid, "smaps_rollup"));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Pss:")) return std::strtod(line.c_str() + 4, nullptr);
  return 0;
}

int count_descendants_named(pid_t root, const std::string& prefix) {
  int n = 0;
  for (pid_t pid : process_tree(root))
    if (pid != root && process_name(pid).starts_with(prefix)) ++n;
  return n;
}

}  // namespace cvn::test
