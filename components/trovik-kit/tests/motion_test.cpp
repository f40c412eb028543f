/*
 * Checks the kit's motion helpers one case at a time: heading wrapping, transforms and forward
 * kinematics from DH parameters, the four drive models, odometry with heading fusion, two-link arm
 * solving, waypoint guidance, and the safety layer. Most checks compare floats exactly, so they
 * pin the precise rounding the code produces; Approx appears only where a pi/2 rotation leaves
 * tiny cosines. Stateful objects (Odometry, Limits, Watchdog, SafetyGate) are driven through a
 * sequence of calls, and each later check relies on the calls before it.
 */
#include <doctest/doctest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>

#include "trovik/kit/arm.hpp"
#include "trovik/kit/chassis.hpp"
#include "trovik/kit/navigate.hpp"
#include "trovik/kit/odometry.hpp"
#include "trovik/kit/safety.hpp"

using namespace trovik::kit;

namespace {
// Non-finite inputs probe how each helper rejects or absorbs them; half_pi is pi/2 rounded to
// float.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
constexpr float half_pi = 1.5707964f;
}  // namespace

// The range is open at -pi, so -pi maps to +pi, while 4 and -4 each move by one full turn, to
// about -2.28 and 2.28.
TEST_CASE("headings wrap into (-pi, pi]") {
    struct Case {
        float in;
        float out;
    };
    for (Case c : {Case{pi_f, pi_f}, Case{-pi_f, pi_f}, Case{4.0f, 4.0f - two_pi_f}, Case{0.5f, 0.5f},
                   Case{-4.0f, -4.0f + two_pi_f}}) {
        CAPTURE(c.in);
        CHECK(wrap_heading(c.in) == c.out);
    }
    // A negative zero keeps its sign through the wrap, and infinity, which has no heading, comes
    // out as NaN.
    CHECK(std::signbit(wrap_heading(-0.0f)));
    CHECK(std::isnan(wrap_heading(inf)));
    CHECK(std::isnan(wrap_heading(not_a_number)));
}

TEST_CASE("transforms multiply in order, from the identity") {
    Transform id = Transform::identity();
    CHECK(id.multiply(id) == id);
    Transform shift = DhParameters{1.0f, 0.0f, 0.0f, 0.0f}.transform();
    CHECK(shift.at(0, 3) == 1.0f);
    Transform turn = DhParameters{0.0f, 0.0f, 0.0f, half_pi}.transform();
    // Turn then shift along the turned x axis: the shift ends up along y.
    Transform t = turn.multiply(shift);
    CHECK(t.at(0, 3) == doctest::Approx(0.0f));
    CHECK(t.at(1, 3) == doctest::Approx(1.0f));
    // Two joints with a = 1 and theta pi/2 place the tool at (-1, 1, 0).
    std::array joints{DhParameters{1.0f, 0.0f, 0.0f, half_pi}, DhParameters{1.0f, 0.0f, 0.0f, half_pi}};
    // The first joint's shift, turned by its own pi/2, lands at (0, 1); the second joint's shift
    // is turned by both rotations, a half turn, and adds (-1, 0).
    Transform tool = forward_kinematics(joints);
    CHECK(tool.at(0, 3) == doctest::Approx(-1.0f));
    CHECK(tool.at(1, 3) == doctest::Approx(1.0f));
    CHECK(forward_kinematics({}) == id);
    // The identity start turns a lone -0 into +0 (1 * -0 + 0 * x), and a NaN
    // spreads down its column.
    std::array odd{DhParameters{0.0f, 0.0f, not_a_number, 0.0f}};
    Transform spread = forward_kinematics(odd);
    CHECK(std::isnan(spread.at(0, 3)));
    CHECK(std::isnan(spread.at(2, 3)));
    CHECK(spread.at(0, 0) == 1.0f);
    CHECK_FALSE(std::signbit(spread.at(0, 1)));  // -sin(0) * cos(0) is -0 in the joint alone
    // The joint on its own keeps the -0, so the +0 checked above comes from the product with the
    // identity.
    CHECK(std::signbit(odd[0].transform().at(0, 1)));
}

TEST_CASE("a transform has no element outside its four rows and columns") {
    const Transform id = Transform::identity();
    CHECK(id.at(3, 3) == 1.0f);
    struct Case {
        int row, column;
    };
    // at() tests the bounds before computing 4 * row + column, so INT_MAX never reaches that
    // product.
    for (const Case c : {Case{-1, 0}, Case{4, 0}, Case{0, 4}, Case{0, -1}, Case{1, 5}, Case{INT_MAX, 0}}) {
        CAPTURE(c.row);
        CAPTURE(c.column);
        CHECK(std::isnan(id.at(c.row, c.column)));
    }
}

TEST_CASE("the drives turn body motion into wheel motion and back") {
    DiffDrive diff(-0.5f);
    // A track width of -0.5 gives 1 - 2 * 0.25 and 1 + 2 * 0.25, the same speeds a width of 0.5
    // would.
    auto [l, r] = diff.wheel_speeds(1.0f, 2.0f);
    CHECK(l == 0.5f);
    CHECK(r == 1.5f);
    auto [lin, ang] = diff.body_motion(l, r);
    CHECK(lin == 1.0f);
    CHECK(ang == 2.0f);
    // With zero width the forward speed is the wheel average, 1.5, and the turn rate is 0 rather
    // than a division by zero.
    auto [lin0, ang0] = DiffDrive(0.0f).body_motion(1.0f, 2.0f);
    CHECK(lin0 == 1.5f);
    CHECK(ang0 == 0.0f);

    CHECK(SkidSteer(1.0f, 0.0f).wheel_speeds(0.0f, 1.0f) == SkidSteer(1.0f, 1.0f).wheel_speeds(0.0f, 1.0f));
    CHECK(SkidSteer(1.0f, -2.0f).wheel_speeds(0.0f, 1.0f) == std::pair{-1.0f, 1.0f});
    CHECK(SkidSteer(0.0f, 2.0f).body_motion(1.0f, 3.0f) == std::pair{2.0f, 0.0f});

    Mecanum mec(0.4f, 0.3f);
    // k is half of each Mecanum argument, summed; a pure turn at 1 rad/s gives the wheels -k and k
    // in alternation, and body_motion maps them back exactly.
    float k = 0.2f + 0.15f;
    WheelSpeeds w = mec.wheel_speeds(Twist{0.0f, 0.0f, 1.0f});
    CHECK(w == WheelSpeeds{-k, k, -k, k});
    CHECK(mec.body_motion(w) == Twist{0.0f, 0.0f, 1.0f});
    CHECK(Mecanum(0.0f, 0.0f).body_motion(w).omega == 0.0f);

    Ackermann car(2.0f);
    // Straight wheels never turn, so the radius is infinite; steering to -0.5 gives a negative
    // radius, a turn to the other side.
    CHECK(car.turn_radius(0.0f) == inf);
    CHECK(car.steering_angle(0.0f, 1.0f) == 0.0f);
    CHECK(car.turn_radius(-0.5f) < 0.0f);
    Ackermann flat(0.0f);
    CHECK(flat.curvature(0.3f) == 0.0f);
    CHECK(flat.yaw_rate(1.0f, 0.3f) == 0.0f);
}

TEST_CASE("odometry adds up straight steps and arcs") {
    Odometry odo;
    CHECK(odo.integrate(1.0f, 0.0f, 2.0f) == Pose{2.0f, 0.0f, 0.0f});
    odo.reset({});
    // Speed 1 and turn rate pi/2 for 1 s sweep a quarter circle of radius 2/pi, about 0.6366,
    // ending at (r, r) and facing pi/2.
    Pose quarter = odo.integrate(1.0f, half_pi, 1.0f);
    CHECK(quarter.x == doctest::Approx(0.6366f).epsilon(1e-3));
    CHECK(quarter.y == doctest::Approx(0.6366f).epsilon(1e-3));
    CHECK(quarter.theta == half_pi);

    // Non-finite motion changes nothing.
    Pose before = odo.pose();
    CHECK(odo.integrate(1.0f, 0.0f, not_a_number) == before);
    CHECK(odo.integrate(1.0f, 0.0f, inf) == before);
    CHECK(odo.integrate_wheels(not_a_number, 1.0f, 1.0f) == before);
    CHECK(odo.integrate_wheels(1.0f, 1.0f, not_a_number) == before);

    odo.reset({});
    // With a zero third argument the two wheel values are averaged to 0.5 and the heading stays 0.
    CHECK(odo.integrate_wheels(0.0f, 1.0f, 0.0f) == Pose{0.5f, 0.0f, 0.0f});

    // A tiny turn goes straight while the heading still advances.
    odo.reset({});
    // A 5e-7 rad turn is taken as a straight step, so x is exactly 1 and y exactly 0, yet theta
    // still gains the turn.
    Pose tiny = odo.integrate(1.0f, 5e-7f, 1.0f);
    CHECK(tiny.x == 1.0f);
    CHECK(tiny.y == 0.0f);
    CHECK(tiny.theta == 5e-7f);

    odo.reset(Pose{0.0f, 0.0f, 3.0f});
    CHECK(odo.integrate(0.0f, 0.5f, 1.0f).theta == wrap_heading(3.5f));
}

TEST_CASE("heading fusion takes the short way and absorbs bad input") {
    Odometry odo(Pose{0.0f, 0.0f, -3.1f});
    // -3.1 and 3.1 are about 0.08 apart across the seam; weight 0.5 meets halfway at ±pi, not at 0
    // by the long way round.
    odo.fuse_heading(3.1f, 0.5f);
    CHECK(std::fabs(odo.pose().theta) == doctest::Approx(pi_f));
    // A weight of 1 or more takes the measurement outright, with no overshoot at 2.
    for (float weight : {2.0f, 1.0f}) {
        Odometry o(Pose{1.0f, 2.0f, 0.0f});
        o.fuse_heading(1.0f, weight);
        CHECK(o.pose() == Pose{1.0f, 2.0f, 1.0f});
    }
    Odometry keep(Pose{0.0f, 0.0f, 0.25f});
    keep.fuse_heading(1.0f, -1.0f);
    keep.fuse_heading(not_a_number, 1.0f);
    keep.fuse_heading(inf, 1.0f);
    keep.fuse_heading(1.0f, not_a_number);
    CHECK(keep.pose().theta == 0.25f);
}

TEST_CASE("a two-link arm solves within its reach only") {
    TwoLinkArm arm(-1.0f, 0.5f);
    // The length -1 behaves as 1, so the reach is 0.5 to 1.5 and the origin lies inside the inner
    // 0.5.
    CHECK(arm.reach() == std::pair{0.5f, 1.5f});
    CHECK_FALSE(arm.joints_for(0.0f, 0.0f, Elbow::Up));

    TwoLinkArm two(1.0f, 1.0f);
    CHECK(two.tip(0.0f, 0.0f) == std::pair{2.0f, 0.0f});
    CHECK(two.joints_for(2.0f, 0.0f, Elbow::Up) == std::pair{0.0f, 0.0f});
    CHECK(two.joints_for(2.0f, 0.0f, Elbow::Down) == std::pair{0.0f, 0.0f});
    for (Elbow elbow : {Elbow::Up, Elbow::Down}) {
        auto joints = two.joints_for(1.0f, 1.0f, elbow);
        REQUIRE(joints);
        auto [x, y] = two.tip(joints->first, joints->second);
        CHECK(x == doctest::Approx(1.0f));
        CHECK(y == doctest::Approx(1.0f));
    }
    CHECK(two.joints_for(1.0f, 1.0f, Elbow::Up)->second == doctest::Approx(half_pi));
    CHECK(two.joints_for(1.0f, 1.0f, Elbow::Down)->first == doctest::Approx(half_pi));
    // 2.00005 is past the reach of 2 but within a tolerance and snaps to straight; 2.001 is
    // refused.
    CHECK(two.joints_for(2.00005f, 0.0f, Elbow::Up) == std::pair{0.0f, 0.0f});
    CHECK_FALSE(two.joints_for(2.001f, 0.0f, Elbow::Up));
    for (float bad : {not_a_number, inf, -inf}) {
        CHECK_FALSE(two.joints_for(bad, 0.0f, Elbow::Up));
        CHECK_FALSE(two.joints_for(0.0f, bad, Elbow::Up));
        // Even with an infinite link, where the reach test alone would pass.
        CHECK_FALSE(TwoLinkArm(inf, 1.0f).joints_for(bad, 0.0f, Elbow::Up));
    }
    CHECK_FALSE(TwoLinkArm(1.0f, 0.0f).joints_for(1.0f, 0.0f, Elbow::Up));
    CHECK_FALSE(TwoLinkArm(not_a_number, 1.0f).joints_for(1.0f, 0.0f, Elbow::Up));
}

TEST_CASE("the waypoint follower pivots, drives and arrives") {
    WaypointFollower follower(1.0f, 2.0, 1.0f, 0.5f);
    Coordinate here{45.0, 7.0};
    // At the target it reports arrival, zero distance and no motion, yet still reports the error,
    // -30 for a heading of 30.
    Guidance same = follower.guide(here, 30.0f, here);
    CHECK(same.arrived);
    CHECK(same.distance_m == 0.0);
    CHECK(same.twist == Twist{});
    CHECK(same.heading_error_deg == -30.0f);

    // On the equator the bearings east and west are exactly 90 and 270.
    Coordinate equator{0.0, 7.0};
    Coordinate east{0.0, 7.001};
    Guidance pivot = follower.guide(equator, 0.0f, east);
    CHECK_FALSE(pivot.arrived);
    CHECK(pivot.heading_error_deg == 90.0f);
    // Facing 0 with the target at 90, it pivots in place: no forward speed and a turn rate of
    // -0.5, so a positive compass error turns with negative omega.
    CHECK(pivot.twist == Twist{0.0f, 0.0f, -0.5f});
    Guidance drive = follower.guide(equator, 90.0f, east);
    CHECK(drive.twist.vx == doctest::Approx(1.0f).epsilon(1e-4));

    Coordinate west{0.0, 6.999};
    // Errors fall in (-180, 180]: 270 - 90 stays 180, and 270 - 0 becomes -90.
    CHECK(follower.guide(equator, 90.0f, west).heading_error_deg == 180.0f);
    CHECK(follower.guide(equator, 0.0f, west).heading_error_deg == -90.0f);

    Guidance lost = follower.guide(here, not_a_number, east);
    CHECK(lost.twist == Twist{});
    CHECK_FALSE(lost.arrived);
    CHECK(std::isnan(lost.heading_error_deg));
    CHECK_FALSE(WaypointFollower(1.0f, not_a_number, 1.0f, 1.0f).guide(here, 0.0f, here).arrived);
}

TEST_CASE("limits hold speed and ease acceleration") {
    Limits limits(1.0f, 1.0f, 1.0f, 1.0f);
    // From rest with acceleration 1, dt 0.5 allows 0.5; the next step reaches the speed cap 1 and
    // holds it; dt 0 allows no change, so even a zero command still gets 1.
    CHECK(limits.apply(Twist{2.0f, 0.0f, 0.0f}, 0.5f).vx == 0.5f);
    CHECK(limits.apply(Twist{2.0f, 0.0f, 0.0f}, 0.5f).vx == 1.0f);
    CHECK(limits.apply(Twist{2.0f, 0.0f, 0.0f}, 0.5f).vx == 1.0f);
    CHECK(limits.apply(Twist{0.0f, 0.0f, 0.0f}, 0.0f).vx == 1.0f);
    limits.reset();
    CHECK(limits.apply(Twist{2.0f, 0.0f, 0.0f}, 0.0f) == Twist{});

    Limits fast(1.0f, 10.0f, 100.0f, 100.0f);
    // The linear cap 1 scales (3, 4), of length 5, to (0.6, 0.8), keeping its direction.
    Twist scaled = fast.apply(Twist{3.0f, 4.0f, 0.0f}, 1.0f);
    CHECK(scaled.vx == doctest::Approx(0.6f));
    CHECK(scaled.vy == doctest::Approx(0.8f));
    CHECK(fast.apply(Twist{not_a_number, inf, 20.0f}, not_a_number) == scaled);  // dt counts as 0: no change

    Limits broken(not_a_number, 1.0f, 1.0f, 1.0f);
    CHECK(broken.apply(Twist{1.0f, 1.0f, 0.0f}, 1.0f) == Twist{});
}

TEST_CASE("the watchdog, the e-stop and the gate stop at once") {
    Watchdog dog(0.5f);
    // Reaching the 0.5 timeout exactly does not expire; another 0.01 does.
    CHECK_FALSE(dog.update(0.5f));
    CHECK(dog.update(0.01f));
    dog.feed();
    CHECK(dog.update(not_a_number));
    CHECK(dog.update(0.0f));
    dog.feed();
    CHECK_FALSE(dog.is_expired());
    CHECK(Watchdog(0.0f).update(1e-30f));

    EStop stop;
    Twist go{1.0f, 0.0f, 0.5f};
    CHECK(stop.gate(go) == go);
    stop.engage();
    CHECK(stop.gate(go) == Twist{});

    SafetyGate gate(Limits(1.0f, 1.0f, 1.0f, 1.0f), 1.0f);
    // The first 0.6 s eases up to 0.6; the second brings the elapsed time to 1.2, past the 1 s
    // timeout, so the gate stops.
    CHECK(gate.command(go, 0.6f).vx == doctest::Approx(0.6f));
    CHECK(gate.command(go, 0.6f) == Twist{});
    CHECK(gate.is_stopped());
    gate.feed();
    CHECK_FALSE(gate.is_stopped());
    CHECK(gate.command(go, 0.5f).vx == 0.5f);  // eased up from rest again
    gate.engage_estop();
    CHECK(gate.command(go, 0.1f) == Twist{});
    gate.reset_estop();
    // After the e-stop the ramp starts from rest, so 0.1 s gives only 0.1.
    CHECK(gate.command(go, 0.1f).vx == doctest::Approx(0.1f));
}

TEST_CASE("an obstacle within the stop distance cuts translation only") {
    Twist go{1.0f, 0.5f, 0.25f};
    CHECK(obstacle_stop(go, 2.0f, 1.0f) == go);
    CHECK(obstacle_stop(go, 1.0f, 1.0f) == Twist{0.0f, 0.0f, 0.25f});
    // A negative stop distance still cuts translation at 0.5, and a NaN distance counts as an
    // obstacle.
    CHECK(obstacle_stop(go, 0.5f, -1.0f) == Twist{0.0f, 0.0f, 0.25f});
    CHECK(obstacle_stop(go, not_a_number, 1.0f) == Twist{0.0f, 0.0f, 0.25f});
}
