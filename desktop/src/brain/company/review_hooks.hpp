#pragma once
// The company runtime's scheduled reviews, as the schedule firings call them.
// Until the company runtime fills this table its slots are empty, and a
// scheduled review reports that reviews are not available.
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::company {

using ReviewHook = std::function<boost::asio::awaitable<Result<boost::json::object>>(brain::Brain&)>;

struct CompanyReviewHooks {
  ReviewHook run_morning_review;
  ReviewHook run_end_of_day_review;
  ReviewHook run_weekly_review;
};

}  // namespace cvn::company
