/*
 * Works on path text alone, one slash-separated element at a time. Clean is the base of the rest:
 * Join and Dir pass their result through it, and Rel cleans both arguments first so that it can
 * compare them element by element. Base and Ext only cut the text they are given and do not
 * resolve "." or "..".
 */
#include "internal/base/path.h"

namespace tavoro::base {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] holds leading ".." elements that cannot be removed
  if (rooted) {
    out.push_back('/');
    // Starting dotdot at 1 protects the root slash: "/.." finds nothing to remove and stays "/".
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // Looking at path[r + 1] in this branch's test is in range, since a "." at the very end was
      // taken by the branch before.
      r += 2;
      if (out.size() > dotdot) {
        // Cuts the last element together with its slash: "a/b" becomes "a". In "/abc" the search
        // stops at dotdot, which leaves "/".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // Protects the ".." just written. For "a/../../.." the first ".." removes "a", the second
        // is kept, and the third is added after it instead of removing it, giving "../..".
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  std::string base = Clean(base_path);
  std::string target = Clean(target_path);
  if (base == target) return std::string(".");
  // "." on either side is the empty relative path, so "a" from "." is "a" and "." from "a" is "..".
  if (base == ".") base.clear();
  if (target == ".") target.clear();
  auto fail = [&] {
    return Fail(Errorf("Rel: can't make {} relative to {}", target_path, base_path));
  };
  const bool base_rooted = !base.empty() && base[0] == '/';
  const bool target_rooted = !target.empty() && target[0] == '/';
  if (base_rooted != target_rooted) return fail();

  // Step over the common leading elements: base[b0:bi] and target[t0:ti] are the first that differ.
  const size_t bl = base.size();
  const size_t tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends only because the cleaned paths differ; equal ones returned earlier. Whole elements are
  // compared, so "ab/cd" and "ab/cde" part at offset 3, not inside the name.
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (std::string_view(target).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the folder that this ".." left is not in the text, so no path back down can be
  // written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 == bl) return target.substr(t0);
  // Climb out of the rest of base, then go down into the rest of target.
  std::string rel = "..";
  // One ".." stands for the first element left in base and one more for each slash after it. From
  // "a/b/c" to "a/c/d" the rest is "b/c", giving "../.." and then "/c/d".
  for (size_t k = b0; k < bl; ++k) {
    if (base[k] == '/') rel += "/..";
  }
  if (t0 != tl) {
    rel.push_back('/');
    rel += target.substr(t0);
  }
  return rel;
}

std::string Dir(std::string_view path) {
  size_t last = path.rfind('/');
  // The slash is kept in the cut, so "/foo" gives "/"; without it the text would be empty and
  // become ".".
  return Clean(last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t last = path.rfind('/');
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  // Stops at the last slash, so the dot in "a.dir/b" is not taken for a suffix.
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace tavoro::base
