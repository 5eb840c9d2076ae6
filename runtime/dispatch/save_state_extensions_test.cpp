/*
 * Exercises the registry through its two public functions: each test registers records, then
 * inspects the list copy it gets back. The helper records save a single tag byte, so running an
 * entry's save callback shows which registration it came from. Entries stay registered for the
 * rest of the process, so the tests look at their own names or compare sizes before and after
 * instead of expecting a fixed total.
 */
#include "runtime/dispatch/save_state_extensions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

SaveStateExtension makeExtension(std::string name, uint8_t tag) {
  SaveStateExtension ext;
  ext.name = std::move(name);
  ext.save = [tag](std::vector<uint8_t>& out) { out.push_back(tag); };
  ext.load = [](const uint8_t*, size_t, size_t& offset) {
    ++offset;
    return true;
  };
  return ext;
}

// The pointer aims into the caller's vector, so that list must outlive it.
const SaveStateExtension* find(const std::vector<SaveStateExtension>& list, const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const SaveStateExtension& e) { return e.name == name; });
  return it == list.end() ? nullptr : &*it;
}

uint8_t savedTag(const SaveStateExtension& ext) {
  std::vector<uint8_t> bytes;
  ext.save(bytes);
  return bytes.at(0);
}

// The registry is process-wide; names here are unique to this test.
TEST(SaveStateExtensions, SameNameReplacesInPlaceAndKeepsOrder) {
  registerSaveStateExtension(makeExtension("test.ext.first", 1));
  registerSaveStateExtension(makeExtension("test.ext.second", 2));
  registerSaveStateExtension(makeExtension("test.ext.first", 3));

  auto list = listSaveStateExtensions();
  const SaveStateExtension* first = find(list, "test.ext.first");
  const SaveStateExtension* second = find(list, "test.ext.second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both pointers lie in the same vector, so comparing them compares registration positions.
  EXPECT_LT(first, second) << "a replacement keeps the first registration's place";
  EXPECT_EQ(savedTag(*first), 3);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const SaveStateExtension& e) { return e.name == "test.ext.first"; }),
            1);
}

TEST(SaveStateExtensions, IncompleteRecordsAreIgnored) {
  const size_t before = listSaveStateExtensions().size();
  registerSaveStateExtension(makeExtension("", 9));
  SaveStateExtension noSave = makeExtension("test.ext.nosave", 9);
  // Name and load stay valid, so only the missing save can cause the refusal.
  noSave.save = nullptr;
  registerSaveStateExtension(noSave);
  SaveStateExtension noLoad = makeExtension("test.ext.noload", 9);
  noLoad.load = nullptr;
  registerSaveStateExtension(noLoad);
  EXPECT_EQ(listSaveStateExtensions().size(), before);
}

}  // namespace
