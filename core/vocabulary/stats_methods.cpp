/*
 * Computes learning statistics from activity logs: a summary over a 30-, 90- or 180-day window,
 * and per-day series for charts. Dates are compared either as "YYYY-MM-DD" strings against
 * local_date values or as millisecond timestamps for terms.created_at. Streaks and study days are
 * computed by turning activity dates into day numbers, held in a sorted set. Reviews that undo
 * another review, and reviews that were undone, are left out of review counts.
 */
#include "vocabulary/stats_methods.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "kernel/clock.hpp"

namespace vorn_core {

namespace {

// Days since the epoch of a "YYYY-MM-DD" date, for counting runs of days.
long day_number(const std::string& date)
{
    // Text that does not parse into three numbers gives day 0 rather than an error. Example:
    // "1970-01-03" gives 2.
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (std::sscanf(date.c_str(), "%d-%u-%u", &year, &month, &day) != 3)
        return 0;
    std::chrono::year_month_day value { std::chrono::year(year), std::chrono::month(month), std::chrono::day(day) };
    return static_cast<long>(std::chrono::sys_days(value).time_since_epoch().count());
}

// UNION removes duplicates, so each active date appears once however many sources recorded it.
const char* const k_activity_dates = "SELECT date FROM reading_time WHERE ms > 0 "
                                     "UNION SELECT date FROM review_logs "
                                     "UNION SELECT date FROM status_logs";

// Drops both halves of an undo: the row that undoes another (undoes set) and the row it points at.
// Example: review A and undo row B with undoes = A are both left out.
const char* const k_counted_reviews = "undoes IS NULL AND id NOT IN (SELECT undoes FROM review_logs WHERE undoes IS NOT NULL)";

CoreResult<std::set<long>> activity_days(Database& database)
{
    auto rows = CORE_TRY(database.query(k_activity_dates));
    std::set<long> days;
    for (const auto& row : rows)
        if (row["date"].is_string())
            days.insert(day_number(row["date"].get<std::string>()));
    return days;
}

long long as_integer(const json& value)
{
    // Null, for example from an empty aggregate, counts as 0.
    return value.is_number() ? value.get<long long>() : 0;
}

CoreResult<json> stats_summary(CoreContext& context, const json& params)
{
    Database& database = context.database;
    int range = static_cast<int>(params["range"].get<long long>());
    std::int64_t now = now_ms();
    // The window starts range - 1 days back, so range 30 covers today and the 29 days before. The
    // previous window is the same length and ends just before start_date.
    std::int64_t start = local_day_start(now, range - 1);
    std::string start_date = local_date(start);
    std::string previous_start_date = local_date(local_day_start(now, 2 * range - 1));

    long long mastered = as_integer(CORE_TRY(
        database.scalar("SELECT count(*) FROM terms WHERE status = 5 AND deleted_at IS NULL")));
    // Counts distinct terms that reached status 5 in the window, even if they later left it;
    // mastered above counts only current status.
    long long mastered_delta = as_integer(CORE_TRY(database.scalar(
        "SELECT count(DISTINCT term_id) FROM status_logs WHERE to_status = 5 AND date >= ?", { start_date })));
    long long previous_delta = as_integer(CORE_TRY(database.scalar(
        "SELECT count(DISTINCT term_id) FROM status_logs WHERE to_status = 5 AND date >= ? AND date < ?",
        { previous_start_date, start_date })));
    long long reading_ms = as_integer(CORE_TRY(
        database.scalar("SELECT coalesce(sum(ms), 0) FROM reading_time WHERE date >= ?", { start_date })));
    // terms records created_at in milliseconds, so this compares against start instead of
    // start_date.
    long long words = as_integer(CORE_TRY(database.scalar(
        "SELECT count(*) FROM terms WHERE deleted_at IS NULL AND status BETWEEN 0 AND 5 AND created_at >= ?", { start })));
    long long reviews = as_integer(CORE_TRY(database.scalar(
        std::string("SELECT count(*) FROM review_logs WHERE date >= ? AND ") + k_counted_reviews, { start_date })));
    long long remembered = as_integer(CORE_TRY(database.scalar(
        std::string("SELECT count(*) FROM review_logs WHERE date >= ? AND rating >= 2 AND ") + k_counted_reviews,
        { start_date })));

    auto days = CORE_TRY(activity_days(database));
    long today = day_number(local_date(now));
    long first = day_number(start_date);
    long long study_days = 0;
    for (long day : days)
        if (day >= first && day <= today)
            ++study_days;
    // The current run counts from today, or from yesterday while today has no activity yet.
    long long streak = 0;
    // Example: activity today and yesterday but not two days ago gives 2; no activity today but
    // yesterday gives 1 for the run ending yesterday.
    for (long day = days.contains(today) ? today : today - 1; days.contains(day); --day)
        ++streak;
    long long longest = 0;
    long long run = 0;
    long last = 0;
    // The set is sorted ascending, so a run grows only on consecutive day numbers. Example: days
    // 10, 11, 13 give runs 1, 2, 1 and a longest of 2.
    for (long day : days) {
        run = (run > 0 && day == last + 1) ? run + 1 : 1;
        last = day;
        longest = std::max(longest, run);
    }

    // Retention is the share of counted reviews rated 2 or higher, and 0 when there were none.
    return json { { "mastered", mastered }, { "mastered_delta", mastered_delta }, { "prev_delta", previous_delta },
        { "minutes", std::llround(static_cast<double>(reading_ms) / 60000.0) }, { "words", words },
        { "study_days", study_days }, { "streak", streak }, { "longest_streak", longest }, { "reviews", reviews },
        { "retention", reviews > 0 ? static_cast<double>(remembered) / static_cast<double>(reviews) : 0.0 } };
}

// Maps each date to the metric's value. An unrecognised metric falls through with no rows and
// yields an empty map.
CoreResult<std::map<std::string, double>> per_day(Database& database, const std::string& metric,
    const std::string& first_date, std::int64_t first_ms)
{
    std::vector<json> rows;
    if (metric == "minutes")
        rows = CORE_TRY(database.query(
            "SELECT date, sum(ms) / 60000.0 AS value FROM reading_time WHERE date >= ? GROUP BY date", { first_date }));
    else if (metric == "reviews")
        rows = CORE_TRY(database.query(std::string("SELECT date, count(*) AS value FROM review_logs WHERE date >= ? AND ")
                + k_counted_reviews + " GROUP BY date",
            { first_date }));
    else if (metric == "mastered")
        rows = CORE_TRY(database.query(
            "SELECT date, count(DISTINCT term_id) AS value FROM status_logs WHERE to_status = 5 AND date >= ? GROUP BY date",
            { first_date }));
    else if (metric == "words") {
        // Terms carry no date column, so creation times are bucketed by local_date here, one count
        // per term.
        auto terms = CORE_TRY(database.query(
            "SELECT created_at FROM terms WHERE deleted_at IS NULL AND status BETWEEN 0 AND 5 AND created_at >= ?",
            { first_ms }));
        std::map<std::string, double> values;
        for (const auto& term : terms)
            values[local_date(term["created_at"].get<std::int64_t>())] += 1;
        return values;
    }
    std::map<std::string, double> values;
    for (const auto& row : rows)
        values[row["date"].get<std::string>()] = row["value"].get<double>();
    return values;
}

CoreResult<json> stats_series(CoreContext& context, const json& params)
{
    int days = static_cast<int>(params["days"].get<long long>());
    std::int64_t now = now_ms();
    json dates = json::array();
    // Dates run oldest first and end with today; days = 1 gives only today.
    for (int back = days - 1; back >= 0; --back)
        dates.push_back(local_date(local_day_start(now, back)));
    std::int64_t first_ms = local_day_start(now, days - 1);
    std::string first_date = dates.front().get<std::string>();

    json series = json::object();
    for (const auto& metric_value : params["metrics"]) {
        std::string metric = metric_value.get<std::string>();
        auto values = CORE_TRY(per_day(context.database, metric, first_date, first_ms));
        json column = json::array();
        for (const auto& date : dates) {
            // Days with no row count as 0, and each value is rounded: 0.4 reading minutes becomes
            // 0.
            double value = values.count(date.get<std::string>()) ? values[date.get<std::string>()] : 0.0;
            column.push_back(std::llround(value));
        }
        series[metric] = column;
    }
    return json { { "dates", dates }, { "series", series } };
}

} // namespace

void register_stats_methods(MethodRegistry& registry)
{
    registry.add("stats.summary",
        Schema::object().with_default("range", Schema::integer().integer_choices({ 30, 90, 180 }), 30), stats_summary);
    registry.add("stats.series",
        Schema::object()
            .required("metrics", Schema::array(Schema::string().one_of({ "minutes", "reviews", "words", "mastered" })).items(0, 8))
            .with_default("days", Schema::integer().range(1, 730), 30),
        stats_series);
}

} // namespace vorn_core
