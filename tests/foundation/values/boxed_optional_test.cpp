#include "foundation/values/boxed_optional.h"

#include <gtest/gtest.h>

#include <string>

namespace vscm {
namespace {

TEST(BoxedOptionalTest, HoldsCopiesAndComparesByValue) {
  BoxedOptional<std::string> empty;
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(empty, std::nullopt);
  EXPECT_EQ(sizeof empty, sizeof(void*));

  BoxedOptional<std::string> a = std::string("moved from");
  BoxedOptional<std::string> b = a;  // a copy of its own, not a shared box
  ASSERT_TRUE(b.has_value());
  b->append("!");
  EXPECT_EQ(*a, "moved from");
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, empty);

  // To and from std::optional, as the records that still hold one need.
  const std::optional<std::string> plain = a;
  EXPECT_EQ(plain, "moved from");
  EXPECT_EQ(BoxedOptional<std::string>(plain), a);
  EXPECT_EQ(a, plain);
  EXPECT_FALSE(BoxedOptional<std::string>(std::optional<std::string>()).has_value());

  BoxedOptional<std::string> c = std::move(a);
  EXPECT_EQ(*c, "moved from");
  c = std::nullopt;
  EXPECT_FALSE(c.has_value());
  EXPECT_THROW(c.value(), std::bad_optional_access);
  EXPECT_EQ(c.emplace(3, 'x'), "xxx");
}

}  // namespace
}  // namespace vscm
