// Every test process runs with user folders of its own: HOME and the XDG
// config, data, cache and state folders point into a fresh temp tree, so no
// test (nor a program it starts) can reach the player's settings, cards,
// screenshots or caches.
#pragma once

#include <string>

namespace velquor_testing {

class PrivateHome {
 public:
  // Creates the tree and points the variables at it; the tree goes with the
  // object.
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace velquor_testing
