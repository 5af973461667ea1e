#include "display/arrangement_layout.h"

#include "core/int32_from_double.h"

#include <algorithm>
#include <cmath>

namespace nolt {

namespace {

struct Placement {
    const ArrangedDisplay* display = nullptr;
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;

    double centre_x() const { return left + width / 2; }
    double centre_y() const { return top + height / 2; }
};

bool overlaps(const Placement& a, const Placement& b) {
    return a.left + a.width - 0.5 > b.left && b.left + b.width - 0.5 > a.left &&
           a.top + a.height - 0.5 > b.top && b.top + b.height - 0.5 > a.top;
}

const Placement& nearest_placement(const std::vector<Placement>& placed, double cx, double cy) {
    const Placement* best = &placed.front();
    double best_distance = std::hypot(best->centre_x() - cx, best->centre_y() - cy);
    for (const Placement& p : placed) {
        double distance = std::hypot(p.centre_x() - cx, p.centre_y() - cy);
        if (distance < best_distance) { // ties keep the earlier placement
            best = &p;
            best_distance = distance;
        }
    }
    return *best;
}

// Moves `next` past `other` in the chosen direction.
void push_past(Placement& next, const Placement& other, bool beside, double dx, double dy) {
    if (beside)
        next.left = dx >= 0 ? other.left + other.width : other.left - next.width;
    else
        next.top = dy >= 0 ? other.top + other.height : other.top - next.height;
}

Placement place_display(const ArrangedDisplay& display, double scale,
                        const std::vector<Placement>& placed) {
    const double cx = display.x * scale;
    const double cy = -display.y * scale;
    Placement next{&display, 0, 0, display.pixel_width, display.pixel_height};
    const double w = next.width;
    const double h = next.height;
    const Placement near = nearest_placement(placed, cx, cy);
    const double dx = cx - near.centre_x();
    const double dy = cy - near.centre_y();
    const double nx = dx / ((near.width + w) / 2);
    const double ny = dy / ((near.height + h) / 2);
    const bool beside = std::abs(nx) >= std::abs(ny);
    if (beside) {
        next.left = dx >= 0 ? near.left + near.width : near.left - w;
        const double m = std::min({near.height / 2, h / 2, 120.0});
        next.top = std::max(cy - h / 2, near.top - h + m);
        next.top = std::min(next.top, near.top + near.height - m);
    } else {
        next.top = dy >= 0 ? near.top + near.height : near.top - h;
        const double m = std::min({near.width / 2, w / 2, 120.0});
        next.left = std::max(cx - w / 2, near.left - w + m);
        next.left = std::min(next.left, near.left + near.width - m);
    }
    std::size_t pushes = 0;
    bool moved = true;
    while (moved && pushes < placed.size() + 1) {
        moved = false;
        for (const Placement& other : placed) {
            if (overlaps(next, other)) {
                push_past(next, other, beside, dx, dy);
                ++pushes;
                moved = true;
                break;
            }
        }
    }
    return next;
}

} // namespace

double arrangement_scale(const std::vector<ArrangedDisplay>& displays) {
    std::vector<double> ratios;
    for (const ArrangedDisplay& d : displays) {
        if (d.w > 0.01)
            ratios.push_back(d.pixel_width / d.w);
    }
    if (ratios.empty())
        return 30.0;
    std::ranges::sort(ratios);
    return ratios[ratios.size() / 2];
}

ArrangedPositions arrange_displays(const std::vector<ArrangedDisplay>& displays) {
    auto main = std::ranges::find_if(displays, &ArrangedDisplay::main);
    if (main == displays.end())
        return {};
    const double s = arrangement_scale(displays);
    const double main_cx = main->x * s;
    const double main_cy = -main->y * s;
    std::vector<Placement> placed{{&*main, main_cx - main->pixel_width / 2,
                                   main_cy - main->pixel_height / 2, main->pixel_width,
                                   main->pixel_height}};

    std::vector<const ArrangedDisplay*> others;
    for (const ArrangedDisplay& d : displays) {
        if (d.display_id != main->display_id)
            others.push_back(&d);
    }
    auto distance = [&](const ArrangedDisplay* d) {
        return std::hypot(d->x * s - main_cx, -d->y * s - main_cy);
    };
    std::ranges::stable_sort(others, {}, distance);
    for (const ArrangedDisplay* d : others)
        placed.push_back(place_display(*d, s, placed));

    ArrangedPositions positions;
    const Placement& origin = placed.front();
    for (const Placement& p : placed) {
        positions[p.display->display_id] = {nearest_int32(p.left - origin.left),
                                            nearest_int32(p.top - origin.top)};
    }
    return positions;
}

} // namespace nolt
