#include "tools/sample_stations.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace sonde {

namespace {

// Boxes that lie on land, with how many stations each holds, the WMO-like
// block numbers of their ids and the typical elevation of their stations.
struct LandBox {
    float lat_lo, lat_hi, lon_lo, lon_hi;
    int stations;
    int block_lo, block_hi;
    int elevation;  // m
};

// clang-format off
constexpr LandBox land_boxes[] = {
    {58, 69, 12, 28, 30, 1, 2, 200},            // Scandinavia
    {51, 55, -3, 0, 12, 3, 3, 80},              // England
    {44, 54, 0, 22, 70, 6, 12, 250},            // western and central Europe
    {37, 43, -8, -1, 14, 8, 8, 600},            // Iberia
    {41, 46, 14, 25, 18, 13, 16, 400},          // the Balkans
    {48, 64, 30, 58, 60, 22, 27, 150},          // European Russia
    {52, 70, 60, 130, 90, 23, 32, 250},         // Siberia
    {60, 68, 135, 165, 14, 25, 25, 400},        // north-eastern Siberia
    {40, 52, 55, 80, 30, 35, 38, 300},          // Kazakhstan and Central Asia
    {43, 50, 95, 115, 12, 44, 44, 1300},        // Mongolia
    {23, 45, 103, 120, 80, 50, 59, 400},        // China
    {29, 35, 82, 98, 10, 55, 55, 3500},         // Tibet
    {35, 38, 127, 129, 4, 47, 47, 60},          // Korea
    {12, 28, 74, 87, 40, 42, 43, 300},          // India
    {24, 36, 38, 56, 22, 40, 41, 500},          // the Middle East
    {12, 22, 98, 106, 12, 48, 48, 150},         // mainland South-East Asia
    {15, 30, -5, 30, 20, 60, 62, 400},          // the Sahara
    {7, 14, -12, 5, 12, 65, 65, 300},           // West Africa
    {-10, 10, 15, 33, 20, 64, 64, 600},         // Central Africa
    {-5, 10, 36, 44, 8, 63, 63, 1500},          // East Africa
    {-33, -20, 18, 31, 15, 67, 68, 1100},       // southern Africa
    {60, 68, -160, -142, 10, 70, 70, 200},      // Alaska
    {50, 65, -120, -75, 40, 71, 71, 350},       // Canada
    {31, 47, -120, -80, 80, 72, 74, 500},       // the United States
    {18, 28, -106, -98, 12, 76, 76, 1500},      // Mexico
    {9, 15, -90, -84, 5, 78, 78, 500},          // Central America
    {2, 9, -75, -63, 10, 80, 80, 400},          // Colombia and Venezuela
    {-25, -3, -60, -40, 40, 82, 83, 300},       // Brazil
    {-17, -6, -76, -66, 10, 84, 85, 2500},      // the Andes of Peru and Bolivia
    {-40, -25, -68, -58, 20, 87, 87, 300},      // Argentina
    {-33, -18, 118, 148, 40, 94, 94, 300},      // Australia
};

// Stations on islands and on coasts that no box covers.
struct Island {
    float latitude, longitude;
    int block;
    int elevation;  // m
};

constexpr Island islands[] = {
    {64.1f, -21.9f, 4, 40},     {62.0f, -6.8f, 6, 50},       {60.1f, -1.2f, 3, 80},
    {53.4f, -6.3f, 3, 70},      {38.7f, -27.1f, 8, 110},     {32.6f, -16.9f, 8, 60},
    {28.5f, -16.3f, 60, 100},   {16.7f, -22.9f, 8, 50},      {32.3f, -64.7f, 78, 10},
    {18.4f, -66.0f, 78, 20},    {19.7f, -155.1f, 91, 10},    {21.3f, -157.9f, 91, 5},
    {13.5f, 144.8f, 91, 80},    {28.2f, -177.4f, 91, 5},     {19.3f, 166.6f, 91, 5},
    {-17.6f, -149.6f, 91, 5},   {-17.8f, 177.4f, 91, 20},    {-22.3f, 166.5f, 91, 70},
    {-14.3f, -170.7f, 91, 5},   {-0.9f, -89.6f, 84, 10},     {-27.2f, -109.4f, 85, 60},
    {-51.7f, -57.8f, 88, 50},   {-54.3f, -36.5f, 88, 10},    {-15.9f, -5.7f, 61, 450},
    {-7.9f, -14.4f, 61, 80},    {-37.1f, -12.3f, 68, 20},    {-20.9f, 55.5f, 61, 20},
    {-20.2f, 57.5f, 61, 60},    {-4.7f, 55.5f, 63, 5},       {4.2f, 73.5f, 43, 5},
    {-7.3f, 72.4f, 61, 5},      {6.9f, 79.9f, 43, 10},       {-18.9f, 47.5f, 67, 1300},
    {-23.4f, 43.7f, 67, 10},    {35.7f, 139.7f, 47, 40},     {43.1f, 141.3f, 47, 20},
    {33.6f, 130.4f, 47, 20},    {26.2f, 127.7f, 47, 30},     {25.0f, 121.5f, 46, 10},
    {14.6f, 121.0f, 98, 20},    {1.5f, 110.3f, 96, 20},      {-6.2f, 106.8f, 96, 10},
    {3.6f, 98.7f, 96, 30},      {-6.7f, 147.0f, 92, 10},     {-36.9f, 174.8f, 93, 40},
    {-43.5f, 172.5f, 93, 40},   {-42.9f, 147.3f, 94, 30},    {23.1f, -82.4f, 78, 50},
    {18.0f, -76.8f, 78, 10},    {64.2f, -51.7f, 4, 40},      {76.5f, -68.8f, 4, 60},
    {70.5f, -22.0f, 4, 70},     {78.2f, 15.6f, 1, 30},       {72.4f, 52.7f, 20, 20},
    {-49.4f, 70.2f, 61, 30},    {-54.5f, 158.9f, 94, 10},    {-77.8f, 166.7f, 89, 20},
    {-67.6f, 62.9f, 89, 20},    {-70.7f, -8.3f, 89, 50},     {-66.7f, 140.0f, 89, 40},
    {35.3f, 25.2f, 16, 40},     {34.9f, 33.6f, 17, 20},      {39.2f, 9.1f, 16, 10},
    {46.9f, 142.7f, 32, 30},    {53.0f, 158.7f, 32, 30},     {51.9f, -176.6f, 70, 10},
    {52.7f, 174.1f, 70, 30},    {57.8f, -152.5f, 70, 10},    {47.6f, -52.7f, 71, 140},
    {-12.4f, 130.9f, 94, 30},   {-31.9f, 115.9f, 94, 20},    {-34.9f, 138.5f, 94, 10},
};

// Ships: a call sign and the centre of a slow track in the open ocean.
struct Ship {
    const char* call_sign;
    float latitude, longitude;
};

constexpr Ship ships[] = {
    {"KTVB3", 45, -35},  {"PHGL7", 35, -50},  {"DBLK2", 30, -150}, {"JVMQ5", 40, 170},
    {"VRXE4", -20, 80},  {"ZSRK9", -25, -20}, {"LDFQ4", 68, 2},    {"WTEC6", 5, -120},
    {"A8QZ1", 15, 65},   {"VJDN8", -38, 160}, {"CGJT5", 52, -145}, {"ELWU3", -50, -100},
};
// clang-format on

std::vector<SampleStation> makeStations() {
    std::mt19937_64 rng(20240115);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    std::set<int> taken;
    auto newId = [&](int block) {
        for (;;) {
            int id = block * 1000 + std::uniform_int_distribution<int>(1, 999)(rng);
            if (taken.insert(id).second) {
                // Room for any int, sign included: the ids are five digits.
                char text[std::numeric_limits<int>::digits10 + 3];
                std::snprintf(text, sizeof text, "%05d", id);
                return std::string(text);
            }
        }
    };
    auto launches = [&] {
        double pick = uniform(0.0, 1.0);
        return pick < 0.08 ? 4 : (pick < 0.14 ? 1 : 2);
    };
    std::vector<SampleStation> stations;
    for (const LandBox& box : land_boxes) {
        for (int i = 0; i < box.stations; ++i) {
            int block = std::uniform_int_distribution<int>(box.block_lo, box.block_hi)(rng);
            // Positions to a hundredth of a degree, as station lists give them.
            float lat = static_cast<float>(std::round(uniform(box.lat_lo, box.lat_hi) * 100) / 100);
            float lon = static_cast<float>(std::round(uniform(box.lon_lo, box.lon_hi) * 100) / 100);
            int elevation =
                static_cast<int>(std::clamp(box.elevation * uniform(0.3, 1.7), 2.0, 3600.0));
            stations.push_back({newId(block), lat, lon, elevation, launches(), false});
        }
    }
    for (const Island& island : islands)
        stations.push_back({newId(island.block), island.latitude, island.longitude,
                            island.elevation, launches(), false});
    for (const Ship& ship : ships)
        stations.push_back({ship.call_sign, ship.latitude, ship.longitude, 0, 2, true});
    std::shuffle(stations.begin(), stations.end(), rng);
    return stations;
}

}  // namespace

std::span<const SampleStation> sampleStations() {
    static const std::vector<SampleStation> stations = makeStations();
    return stations;
}

SamplePosition stationPosition(const SampleStation& station, int yyyymmdd, int hhmm) {
    if (!station.ship) return {station.latitude, station.longitude};
    using namespace std::chrono;
    const year_month_day ymd{year{yyyymmdd / 10000},
                             month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                             day{static_cast<unsigned>(yyyymmdd % 100)}};
    const double hours = (sys_days{ymd} - sys_days{2000y / January / 1}).count() * 24.0 +
                         hhmm / 100 + hhmm % 100 / 60.0;
    // An ellipse of 5 by 2.5 degrees every 60 days: at most about 70 km a day.
    const double phase = 2.0 * std::numbers::pi * hours / (60.0 * 24.0);
    double lon = station.longitude + 5.0 * std::cos(phase);
    if (lon > 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    return {static_cast<float>(station.latitude + 2.5 * std::sin(phase)), static_cast<float>(lon)};
}

int launchTime(const SampleStation& station, int launch) {
    // Its own hours first, then the other synoptic hours, then any other minute.
    std::array<int, 4> synoptic = {0, 720, 360, 1080};
    if (station.launches == 1 && station.id.back() % 2 == 1) std::swap(synoptic[0], synoptic[1]);
    static const std::vector<int> others = [] {
        // 181 is prime to 1440: k * 181 runs through every minute of the day once.
        std::vector<int> minutes;
        for (int k = 0; k < 1440; ++k)
            if ((90 + k * 181) % 360 != 0) minutes.push_back((90 + k * 181) % 1440);
        return minutes;
    }();
    const int minute = launch < 4 ? synoptic[static_cast<std::size_t>(launch)]
                                  : others[static_cast<std::size_t>(launch - 4) % others.size()];
    return minute / 60 * 100 + minute % 60;
}

}  // namespace sonde
