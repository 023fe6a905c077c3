// delivery.cpp - the driver's routing of a measurement, and a stroke's
// delivery judged against it.
#include "record/delivery.h"

#include "touch_shared.h"

namespace touchsim {
namespace {

// Pen-down samples delivered from each measurement.
std::vector<unsigned> DeliveriesOf(const StrokeDelivery& d, size_t measurements) {
    std::vector<unsigned> delivered(measurements, 0);
    for (const DeliveredSample& s : d.samples)
        if ((s.flags & SampleDown) && s.measurement >= 0 &&
            static_cast<size_t>(s.measurement) < measurements)
            ++delivered[s.measurement];
    return delivered;
}

unsigned PenDownSamples(const StrokeDelivery& d) {
    unsigned n = 0;
    for (const DeliveredSample& s : d.samples) n += (s.flags & SampleDown) != 0;
    return n;
}

bool PenUpDelivered(const StrokeDelivery& d) {
    for (const DeliveredSample& s : d.samples)
        if ((s.flags & SampleValid) && !(s.flags & SampleDown)) return true;
    return false;
}

const DeliveredSample* FirstPenDown(const StrokeDelivery& d) {
    for (const DeliveredSample& s : d.samples)
        if (s.flags & SampleDown) return &s;
    return nullptr;
}

// The measurements from `from` on are withheld by design: after the last
// delivered one of a stroke whose display went dark while it was open (the
// driver suppresses every sample from the first it finds dark to the pen-up).
size_t WithheldFrom(const std::vector<unsigned>& delivered, bool darkened) {
    if (!darkened) return delivered.size();
    size_t from = delivered.size();
    while (from > 0 && delivered[from - 1] == 0) --from;
    return from;
}

RuleAgreement AgreementOf(const std::vector<unsigned>& delivered,
                          const std::vector<MeasurementVerdict>& verdicts, bool deliveryExpected,
                          bool darkened) {
    RuleAgreement a;
    const size_t withheldFrom = WithheldFrom(delivered, darkened);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const bool accepted = verdicts[i].verdict == Verdict::Accepted;
        if (delivered[i] > 0) ++(accepted ? a.deliveredAccepted : a.deliveredRejected);
        else if (!accepted) ++a.droppedRejected;
        else ++(deliveryExpected && i < withheldFrom ? a.droppedAccepted : a.withheld);
    }
    return a;
}

// A delivered sample not where the filter holds it: outside the display, or
// off it by the driver's own transform and not at the edge. An axis the
// rule rejects has no reading of the rule's (-1): a sample delivered from
// it is the rule's disagreement, counted there, not a hold.
bool Unheld(const DeliveredSample& s, const std::vector<MeasurementVerdict>& verdicts,
            const DriverView& view) {
    const QuarterPoint at{s.x, s.y};
    if (!InsideDisplay(view, at)) return true;
    if (!view.known || s.measurement < 0 || static_cast<size_t>(s.measurement) >= verdicts.size())
        return false;
    const MeasurementVerdict& m = verdicts[s.measurement];
    if (m.rawX < 0 || m.rawY < 0) return false;
    const QuarterPoint p = Transform(view, m.rawX, m.rawY);
    const QuarterPoint held = Held(view, p);
    const bool offX = p.x != held.x, offY = p.y != held.y;
    return (offX && s.x != held.x) || (offY && s.y != held.y);
}

bool Misrouted(const RouteOf& route, const StrokeDelivery& d, unsigned penDown) {
    switch (route.route) {
        // Nothing at all delivered is the rule's disagreement, counted there.
        case Route::Delivered: return penDown == 0 && d.keysDown > 0;
        case Route::Key: return penDown > 0 || d.keysDown == 0 || d.firstKey != route.virtualKey;
        case Route::Swallowed: break;
    }
    return penDown > 0 || d.keysDown > 0;
}

}  // namespace

QuarterPoint Transform(const DriverView& view, int32_t rawX, int32_t rawY) {
    if (!view.transform) return QuarterPoint{rawX, rawY};
    QuarterPoint p;
    ApplyCalibration(*view.transform, rawX, rawY, &p.x, &p.y);
    return p;
}

bool InsideDisplay(const DriverView& view, const QuarterPoint& p) {
    return p.x >= 0 && p.x < view.width * 4 && p.y >= 0 && p.y < view.height * 4;
}

QuarterPoint Held(const DriverView& view, const QuarterPoint& p) {
    QuarterPoint held = p;
    if (p.x < 0) held.x = 0;
    else if (view.width != 0 && p.x >= view.width * 4) held.x = view.width * 4 - 4;
    if (p.y < 0) held.y = 0;
    else if (view.height != 0 && p.y >= view.height * 4) held.y = view.height * 4 - 4;
    return held;
}

RouteOf RouteAt(const DriverView& view, const QuarterPoint& p) {
    if (InsideDisplay(view, p)) return RouteOf{Route::Delivered, 0};
    for (const TouchButtonRect& b : view.buttons) {
        const int32_t left = b.left * 4, top = b.top * 4;
        const int32_t right = (b.left + b.width) * 4, bottom = (b.top + b.height) * 4;
        if (left <= p.x && p.x <= right && top <= p.y && p.y <= bottom)
            return RouteOf{Route::Key, b.virtualKey & 0xFF};
    }
    return RouteOf{Route::Swallowed, 0};
}

DeliveryJudgement JudgeDelivery(const StrokeDelivery& d,
                                const std::vector<MeasurementVerdict>& verdicts,
                                const DriverView& view) {
    DeliveryJudgement j;
    for (const MeasurementVerdict& m : verdicts) {
        if (m.verdict != Verdict::Accepted || !view.known) continue;
        j.route = RouteAt(view, Transform(view, m.rawX, m.rawY));
        break;
    }
    const unsigned penDown = PenDownSamples(d);
    const bool deliveryExpected =
        !d.withheld && (j.route ? j.route->route == Route::Delivered : penDown > 0);
    j.agreement =
        AgreementOf(DeliveriesOf(d, verdicts.size()), verdicts, deliveryExpected, d.darkened);
    IntegrityFaults& f = j.integrity;
    // A calibration point's samples reach the window manager only once its
    // capture is collected, the pen still down; a dark display or "Disabled"
    // keeps the whole stroke from the filter.
    const DeliveredSample* first = FirstPenDown(d);
    f.noPenUp = !d.withheld && penDown > 0 && d.penUpDue && !PenUpDelivered(d);
    f.continuation = !d.withheld && first && d.upBefore && (first->flags & SamplePreviousDown);
    f.keyStillDown = !d.withheld && d.penUpDue && d.keysDown > d.keysUp;
    if (penDown > 0)
        for (const DeliveredSample& s : d.samples) f.unheldOffDisplay += Unheld(s, verdicts, view);
    // A stroke the stylus left too shortly before for the driver to see is
    // the one before going on, routed where that one was.
    f.misrouted = j.route && !d.withheld && d.upBefore && Misrouted(*j.route, d, penDown);
    return j;
}

}  // namespace touchsim
