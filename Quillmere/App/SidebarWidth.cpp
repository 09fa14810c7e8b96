#include "SidebarWidth.h"

#include <algorithm>
#include <cmath>

namespace qm::ui {

namespace {

double largestFor(double splitWidth)
{
    return splitWidth - SidebarWidth::contentMinimum - SidebarWidth::dividerThickness;
}

} // namespace

double SidebarWidth::shown(double saved, double splitWidth)
{
    // A width that is not a number (a damaged preference) shows as the smallest.
    const double base = std::isfinite(saved) ? std::max(saved, minimum) : minimum;
    return std::max(0.0, std::min({base, maximum, largestFor(splitWidth)}));
}

double SidebarWidth::dragged(double proposed, double splitWidth)
{
    const double within = std::isfinite(proposed) ? std::clamp(proposed, minimum, maximum) : minimum;
    return std::max(0.0, std::min(within, largestFor(splitWidth)));
}

double SidebarWidth::saved(double width)
{
    if (!std::isfinite(width) || width < minimum)
        return -1;
    return std::min(width, maximum);
}

} // namespace qm::ui
