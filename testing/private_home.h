// Every test process runs with user folders of its own: HOME and the XDG
// config, data, cache and state folders point into a fresh temp tree, so no
// test (nor a program it starts) can reach the player's settings, cards,
// screenshots or caches. It also works in a folder of that tree: what is
// resolved against the working folder (the memory-card and host roots
// before a title configures them) must not land in the folder it was
// started from, which may be a player's game folder.
#pragma once

#include <string>

namespace velquor_testing {

class PrivateHome {
 public:
  // Creates the tree, points the variables at it and makes <tree>/work the
  // working folder; the tree goes with the object, and the folder it left
  // is the working folder again. A process started by a test process (a
  // death test's child) shares that process's tree, which outlives it.
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string startFolder_;
  bool owner_ = true;
};

}  // namespace velquor_testing
