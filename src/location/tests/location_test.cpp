#include "src/location/location.h"

#include <gtest/gtest.h>

namespace orvo::location {
namespace {

TEST(LocationParse, CoordinateNotations) {
  struct Case {
    const char* input;
    double latitude;
    double longitude;
  };
  for (const Case c : {Case{"48.858400, 2.294500", 48.8584, 2.2945}, Case{"  -33.8568 151.2153 ", -33.8568, 151.2153},
                       Case{"48.8584 N, 2.2945 E", 48.8584, 2.2945}, Case{"N 48.8584 W 2.2945", 48.8584, -2.2945},
                       Case{"2.2945E 48.8584S", -48.8584, 2.2945},
                       Case{"48\u00b051'30\"N 2\u00b017'40\"E", 48.858333, 2.294444},
                       Case{"40\u00b026.767' N 79\u00b058.933' W", 40.446117, -79.982217},
                       Case{"+90, -180", 90, -180}}) {
    const auto parsed = parse(c.input);
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_NEAR(parsed->latitude, c.latitude, 1e-5) << c.input;
    EXPECT_NEAR(parsed->longitude, c.longitude, 1e-5) << c.input;
    EXPECT_EQ(parsed->label, "");
  }
}

TEST(LocationParse, MapLinks) {
  struct Case {
    const char* input;
    double latitude;
    double longitude;
    const char* label;
  };
  for (const Case c : {
           Case{"https://maps.google.com/?q=48.8584,2.2945", 48.8584, 2.2945, ""},
           Case{"https://www.google.com/maps/place/Eiffel+Tower/@48.8583701,2.2944813,17z/data=x", 48.8583701,
                2.2944813, "Eiffel Tower"},
           Case{"https://www.openstreetmap.org/?mlat=51.5007&mlon=-0.1246#map=17/51.5007/-0.1246", 51.5007, -0.1246, ""},
           Case{"https://www.openstreetmap.org/#map=15/40.7484/-73.9857", 40.7484, -73.9857, ""},
           Case{"https://maps.apple.com/?ll=37.3349,-122.0090&q=Apple%20Park", 37.3349, -122.009, "Apple Park"},
           Case{"https://www.bing.com/maps?cp=47.6062~-122.3321&lvl=11", 47.6062, -122.3321, ""},
           Case{"geo:52.5163,13.3777?q=52.5163,13.3777(Brandenburger Tor)", 52.5163, 13.3777, "Brandenburger Tor"},
       }) {
    const auto parsed = parse(c.input);
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_NEAR(parsed->latitude, c.latitude, 1e-7) << c.input;
    EXPECT_NEAR(parsed->longitude, c.longitude, 1e-7) << c.input;
    EXPECT_EQ(parsed->label, c.label) << c.input;
  }
}

TEST(LocationParse, Errors) {
  EXPECT_EQ(parse("   ").error(), ParseError::Empty);
  EXPECT_EQ(parse("Eiffel Tower").error(), ParseError::Unrecognised);
  EXPECT_EQ(parse("48.85").error(), ParseError::Unrecognised);
  EXPECT_EQ(parse("1, 2, 3").error(), ParseError::Unrecognised);
  EXPECT_EQ(parse("https://example.com/nothing").error(), ParseError::Unrecognised);
  EXPECT_EQ(parse("91, 10").error(), ParseError::OutOfRange);
  EXPECT_EQ(parse("10, 180.5").error(), ParseError::OutOfRange);
  EXPECT_EQ(parse("48 N 2 N").error(), ParseError::Unrecognised);
}

TEST(SharedLocation, FixAccuracyIsKeptWhileTheButtonTextStands) {
  LocationForm form;
  form.fix = PositionFix{48.8584, 2.2945, 35.0};
  form.input = format_fix(*form.fix);
  EXPECT_EQ(form.input, "48.858400, 2.294500");
  auto shared = shared_location_from_form(form);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->accuracy, 35.0);

  form.input += "  ";
  EXPECT_EQ(shared_location_from_form(form)->accuracy, 35.0) << "the comparison trims";

  form.input = "48.858401, 2.294500";
  shared = shared_location_from_form(form);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->accuracy, std::nullopt) << "edited by hand";
  EXPECT_NEAR(shared->latitude, 48.858401, 1e-9);
}

TEST(SharedLocation, BlankNameFallsBackToTheLinkLabelAndBlankAddressToNone) {
  LocationForm form;
  form.input = "https://maps.apple.com/?ll=37.3349,-122.0090&q=Apple%20Park";
  form.name = "   ";
  form.address = " \t ";
  auto shared = shared_location_from_form(form);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->name, "Apple Park");
  EXPECT_EQ(shared->address, std::nullopt);

  form.name = "  Office ";
  form.address = " 1 Apple Park Way ";
  shared = shared_location_from_form(form);
  EXPECT_EQ(shared->name, "Office");
  EXPECT_EQ(shared->address, "1 Apple Park Way");
}

TEST(SharedLocation, UnreadableInputGivesTheParsersError) {
  LocationForm form;
  form.input = "somewhere nice";
  form.name = "Home";
  const auto shared = shared_location_from_form(form);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), ParseError::Unrecognised);
}

}  // namespace
}  // namespace orvo::location
