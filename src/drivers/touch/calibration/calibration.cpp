/*
 * calibration.cpp - least-squares fit of the raw-to-screen transform, its
 * application to each sample and the check of the fit's error.
 *
 * All wide arithmetic and the registry read happen while a calibration is
 * set, on the caller's thread. The per-sample path is 32-bit integer
 * arithmetic over a snapshot of the published coefficient set.
 */
#include "calibration.h"

#include "wide_int.h"

/* Margins of the common scaling, in the order the seven values are stored. */
enum {
    CalibrationValues = 7,
    CalibrationCoefficientBits = 15, /* A1, B1, A2, B2 */
    CalibrationConstantBits = 27,    /* C1, C2 (with the half-Delta term) */
    CalibrationDivisorBits = 31      /* Delta */
};

/* One coefficient set and whether it applies (CalibrationEnabled). */
struct CalibrationSet {
    CalibrationCoefficients Coefficients;
    LONG CalibrationEnabled; /* 1: points are transformed; 0: they pass through */
};

/*
 * Module state. Two sets alternate: a fit writes the one not in force and then
 * counts the publication, whose parity selects the set in force. A reader
 * copies the set in force and keeps the copy if no publication completed
 * meanwhile, so it never waits for a writer (a preempted writer cannot stall
 * the sample thread) and never combines words of two sets. All shared words
 * are accessed through interlocked operations, which are also the barriers.
 */
struct CalibrationState {
    CalibrationSet Sets[2]; /* Sets[Published & 1] is in force; all zero at load */
    LONG Published;         /* publications so far; wraps harmlessly */
    LONG WriterBusy;        /* 1 while a fit publishes: writers take turns */
};

static volatile CalibrationState Calibration;

/* The registry value of the error limit, under TOUCH_REGISTRY_KEY. */
static const WCHAR CalibrationMaxErrorValue[] = L"MaxCalError";

/* Reads one shared signed word whole. */
static LONG CalibrationLoad(volatile LONG* word)
{
    return (LONG)SharedWordRead((volatile DWORD*)word);
}

/* Writes one shared signed word whole. */
static void CalibrationStore(volatile LONG* word, LONG value)
{
    SharedWordWrite((volatile DWORD*)word, (DWORD)value);
}

/* Copies a shared set word by word into a private one. */
static void CalibrationCopyIn(volatile CalibrationSet* from, CalibrationSet* to)
{
    to->Coefficients.A1 = CalibrationLoad(&from->Coefficients.A1);
    to->Coefficients.B1 = CalibrationLoad(&from->Coefficients.B1);
    to->Coefficients.C1 = CalibrationLoad(&from->Coefficients.C1);
    to->Coefficients.A2 = CalibrationLoad(&from->Coefficients.A2);
    to->Coefficients.B2 = CalibrationLoad(&from->Coefficients.B2);
    to->Coefficients.C2 = CalibrationLoad(&from->Coefficients.C2);
    to->Coefficients.Delta = CalibrationLoad(&from->Coefficients.Delta);
    to->CalibrationEnabled = CalibrationLoad(&from->CalibrationEnabled);
}

/* Writes a private set into a shared one that no reader is using. */
static void CalibrationCopyOut(const CalibrationSet* from, volatile CalibrationSet* to)
{
    CalibrationStore(&to->Coefficients.A1, from->Coefficients.A1);
    CalibrationStore(&to->Coefficients.B1, from->Coefficients.B1);
    CalibrationStore(&to->Coefficients.C1, from->Coefficients.C1);
    CalibrationStore(&to->Coefficients.A2, from->Coefficients.A2);
    CalibrationStore(&to->Coefficients.B2, from->Coefficients.B2);
    CalibrationStore(&to->Coefficients.C2, from->Coefficients.C2);
    CalibrationStore(&to->Coefficients.Delta, from->Coefficients.Delta);
    CalibrationStore(&to->CalibrationEnabled, from->CalibrationEnabled);
}

/* The shared set selected by a publication count. */
static volatile CalibrationSet* CalibrationSlot(DWORD published)
{
    return &Calibration.Sets[published & 1u];
}

/* Takes a snapshot of the set in force, again if a publication overtook it. */
static void CalibrationReadCurrent(CalibrationSet* out)
{
    LONG before, after;

    do {
        before = CalibrationLoad(&Calibration.Published);
        CalibrationCopyIn(CalibrationSlot((DWORD)before), out);
        after = CalibrationLoad(&Calibration.Published);
    } while (after != before);
}

/*
 * Puts a new set in force: coefficients, or the ones in force when none are
 * given, with the enabled flag. Fits are rare; a second writer sleeps rather
 * than spins, so a low-priority writer holding the turn still gets to run.
 */
static void CalibrationPublish(const CalibrationCoefficients* coefficients, LONG enabled)
{
    CalibrationSet next;
    LONG published;

    while (InterlockedCompareExchange(&Calibration.WriterBusy, 1, 0) != 0) {
        Sleep(1);
    }
    published = CalibrationLoad(&Calibration.Published);
    CalibrationCopyIn(CalibrationSlot((DWORD)published), &next);
    if (coefficients != NULL) {
        next.Coefficients = *coefficients;
    }
    next.CalibrationEnabled = enabled;
    CalibrationCopyOut(&next, CalibrationSlot((DWORD)published + 1u));
    InterlockedIncrement(&Calibration.Published);
    CalibrationStore(&Calibration.WriterBusy, 0);
}

/*
 * One axis of the transform: ((a*U + b*V + c) << 2) / delta, wrapping modulo
 * 2^32 like the target's arithmetic and truncating towards zero. The sums are
 * formed unsigned, where wrapping is defined; with readings below 4096 they
 * never wrap. A divisor of -1 (only from out-of-range input) is a negation,
 * which would trap as a division when the numerator is the most negative value.
 */
static LONG CalibrationApplyAxis(LONG a, LONG b, LONG c, LONG delta, INT u, INT v)
{
    DWORD numerator = (DWORD)a * (DWORD)u + (DWORD)b * (DWORD)v + (DWORD)c;
    LONG quarters = (LONG)(numerator << 2);

    if (delta == -1) {
        return (LONG)(0u - (DWORD)quarters);
    }
    return quarters / delta;
}

/*
 * TouchPanelCalibrateAPoint: raw reading to quarter pixels with the
 * coefficient set in force, or unchanged while no calibration applies.
 * Called for every sample by the sample thread under the driver's lock, and
 * by the error check on the fitting thread; takes no lock of its own.
 * Null output pointers: last error ERROR_INVALID_PARAMETER, nothing written.
 */
void TouchPanelCalibrateAPoint(INT rawX, INT rawY, INT* calX, INT* calY)
{
    CalibrationSet set;
    const CalibrationCoefficients* c = &set.Coefficients;

    if (calX == NULL || calY == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    CalibrationReadCurrent(&set);
    if (set.CalibrationEnabled == 0) {
        *calX = rawX;
        *calY = rawY;
        return;
    }
    *calX = CalibrationApplyAxis(c->A1, c->B1, c->C1, c->Delta, rawX, rawY);
    *calY = CalibrationApplyAxis(c->A2, c->B2, c->C2, c->Delta, rawX, rawY);
}

/* The sums of the normal equations over the calibration points. */
struct CalibrationSums {
    WideInt UU, UV, U, VV, V; /* raw products and sums */
    WideInt UX, VX, X;        /* against screen X */
    WideInt UY, VY, Y;        /* against screen Y */
    WideInt N;                /* the point count */
};

/* sum += a * b. */
static void CalibrationAddProduct(WideInt* sum, const WideInt* a, const WideInt* b)
{
    WideInt product;

    WideIntMultiply(a, b, &product);
    WideIntAdd(sum, &product, sum);
}

/* Forms the eleven sums and N; a negative count reads no point. */
static void CalibrationSumPoints(INT count, const INT* screenX, const INT* screenY,
                                 const INT* rawX, const INT* rawY, CalibrationSums* s)
{
    WideInt u, v, x, y;
    INT i;

    WideIntSet(&s->UU, 0);
    s->UV = s->U = s->VV = s->V = s->UX = s->VX = s->X = s->UY = s->VY = s->Y = s->UU;
    WideIntSet(&s->N, count);
    for (i = 0; i < count; ++i) {
        WideIntSet(&u, rawX[i]);
        WideIntSet(&v, rawY[i]);
        WideIntSet(&x, screenX[i]);
        WideIntSet(&y, screenY[i]);
        CalibrationAddProduct(&s->UU, &u, &u);
        CalibrationAddProduct(&s->UV, &u, &v);
        WideIntAdd(&s->U, &u, &s->U);
        CalibrationAddProduct(&s->VV, &v, &v);
        WideIntAdd(&s->V, &v, &s->V);
        CalibrationAddProduct(&s->UX, &u, &x);
        CalibrationAddProduct(&s->VX, &v, &x);
        WideIntAdd(&s->X, &x, &s->X);
        CalibrationAddProduct(&s->UY, &u, &y);
        CalibrationAddProduct(&s->VY, &v, &y);
        WideIntAdd(&s->Y, &y, &s->Y);
    }
}

/* The six terms of a 3 x 3 determinant: entries p, q, r and whether subtracted. */
static const BYTE DeterminantTerms[6][4] = {
    {0, 4, 8, 0}, {3, 7, 2, 0}, {1, 5, 6, 0}, {2, 4, 6, 1}, {1, 3, 8, 1}, {5, 7, 0, 1}};

/*
 * dst := det of the matrix m[0..8], row by row. Each term is p*q, then r times
 * that with the temporary as second operand and result; the first term is
 * formed in dst itself.
 */
static void Determinant3(WideInt* dst, const WideInt* m)
{
    WideInt term;
    int t;

    for (t = 0; t < 6; ++t) {
        const BYTE* entry = DeterminantTerms[t];
        WideInt* product = t == 0 ? dst : &term;
        WideIntMultiply(&m[entry[0]], &m[entry[1]], product);
        WideIntMultiply(&m[entry[2]], product, product);
        if (t == 0) {
            continue;
        }
        if (entry[3] != 0) {
            WideIntSubtract(dst, &term, dst);
        } else {
            WideIntAdd(dst, &term, dst);
        }
    }
}

/* dst := det of the normal matrix with one column replaced by rhs (Cramer's rule). */
static void CalibrationCramer(WideInt* dst, const WideInt* normal, int column, const WideInt* rhs0,
                              const WideInt* rhs1, const WideInt* rhs2)
{
    WideInt m[9];
    int k;

    for (k = 0; k < 9; ++k) {
        m[k] = normal[k];
    }
    m[column] = *rhs0;
    m[3 + column] = *rhs1;
    m[6 + column] = *rhs2;
    Determinant3(dst, m);
}

/*
 * Solves the normal equations into the seven unscaled values, in storing order
 * A1, B1, C1, A2, B2, C2, Delta, with the half-Delta term added to C1 and C2
 * so that the truncating division of each sample rounds to the nearest.
 */
static void CalibrationSolve(const CalibrationSums* s, WideInt* values)
{
    const WideInt normal[9] = {s->UU, s->UV, s->U, s->UV, s->VV, s->V, s->U, s->V, s->N};
    WideInt half;
    int column;

    Determinant3(&values[6], normal);
    for (column = 0; column < 3; ++column) {
        CalibrationCramer(&values[column], normal, column, &s->UX, &s->VX, &s->X);
        CalibrationCramer(&values[3 + column], normal, column, &s->UY, &s->VY, &s->Y);
    }
    WideIntDivideSmall(&values[6], WideIntIsNegative(&values[6]) ? -2 : 2, &half);
    WideIntAdd(&values[2], &half, &values[2]);
    WideIntAdd(&values[5], &half, &values[5]);
}

/* Bits each stored value may keep, in storing order. */
static const BYTE CalibrationMargins[CalibrationValues] = {
    CalibrationCoefficientBits, CalibrationCoefficientBits, CalibrationConstantBits,
    CalibrationCoefficientBits, CalibrationCoefficientBits, CalibrationConstantBits,
    CalibrationDivisorBits};

/*
 * One shift count for all seven values: the largest excess of a bit length
 * over its margin, at least 0. Each value then becomes floor(value / 2^s),
 * read as a signed 32-bit number from its lowest two's complement word.
 */
static void CalibrationScale(WideInt* values, CalibrationCoefficients* out)
{
    LONG scaled[CalibrationValues];
    LONG shift = 0;
    int k;

    for (k = 0; k < CalibrationValues; ++k) {
        LONG excess = (LONG)WideIntBitLength(&values[k]) - (LONG)CalibrationMargins[k];
        shift = excess > shift ? excess : shift;
    }
    for (k = 0; k < CalibrationValues; ++k) {
        WideIntShiftRight(&values[k], (DWORD)shift);
        scaled[k] = (LONG)values[k].Magnitude[0];
    }
    out->A1 = scaled[0];
    out->B1 = scaled[1];
    out->C1 = scaled[2];
    out->A2 = scaled[3];
    out->B2 = scaled[4];
    out->C2 = scaled[5];
    out->Delta = scaled[6];
}

/* "MaxCalError" read afresh; the default when the key or a readable value is missing. */
static DWORD CalibrationReadMaxError(void)
{
    HKEY key;
    DWORD limit = CALIBRATION_DEFAULT_MAX_ERROR;
    DWORD value = CALIBRATION_DEFAULT_MAX_ERROR;
    DWORD size = sizeof(value);

    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TOUCH_REGISTRY_KEY, 0, 0, &key) != ERROR_SUCCESS) {
        return limit;
    }
    /* The type is not tested; a failed query may leave the buffer undefined. */
    if (RegQueryValueExW(key, CalibrationMaxErrorValue, NULL, NULL, (LPBYTE)&value, &size) ==
        ERROR_SUCCESS) {
        limit = value;
    }
    RegCloseKey(key);
    return limit;
}

/* Squared distance, in square pixels, of one calibrated point from its target. */
static DWORD CalibrationPointError(INT rawX, INT rawY, INT screenX, INT screenY)
{
    INT calX, calY;
    DWORD dx, dy;

    TouchPanelCalibrateAPoint(rawX, rawY, &calX, &calY);
    /* pixels truncated towards zero: -2 quarter pixels count as pixel 0 */
    dx = (DWORD)(calX / 4) - (DWORD)screenX;
    dy = (DWORD)(calY / 4) - (DWORD)screenY;
    return dx * dx + dy * dy;
}

/*
 * Passes when every calibration point, put through the transform in force,
 * lands less than "MaxCalError" pixels from its target; the comparison is of
 * squares in 32 bits and strict.
 */
static BOOL CheckCalibrationError(INT count, const INT* screenX, const INT* screenY,
                                  const INT* rawX, const INT* rawY)
{
    DWORD limit = CalibrationReadMaxError();
    DWORD worst = 0;
    INT i;

    for (i = 0; i < count; ++i) {
        DWORD error = CalibrationPointError(rawX[i], rawY[i], screenX[i], screenY[i]);
        worst = error > worst ? error : worst;
    }
    if (worst < limit * limit) {
        return TRUE;
    }
    NKDbgPrintfW(L"Maximum error %u exceeds calibration threshold %u\r\n", worst, limit);
    return FALSE;
}

/*
 * TouchPanelSetCalibration: fits the transform to count points (screen X and
 * Y in pixels, raw X and Y as read there), puts it in force and checks it.
 * Count 0 only turns calibration off (the arrays may be absent) and returns 1.
 * A fit whose scaled divisor is 0 (fewer than three points, or raw readings on
 * one line) leaves points passing through. The new set stays in force whatever
 * the check finds; the result is 1 when every point lands within "MaxCalError".
 * A positive count with an absent array: last error ERROR_INVALID_PARAMETER,
 * result 0, nothing changed.
 */
BOOL TouchPanelSetCalibration(INT count, INT* screenX, INT* screenY, INT* rawX, INT* rawY)
{
    CalibrationSums sums;
    WideInt values[CalibrationValues];
    CalibrationCoefficients fitted;

    if (count == 0) {
        CalibrationPublish(NULL, 0);
        return TRUE;
    }
    if (count > 0 && (screenX == NULL || screenY == NULL || rawX == NULL || rawY == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CalibrationSumPoints(count, screenX, screenY, rawX, rawY, &sums);
    CalibrationSolve(&sums, values);
    CalibrationScale(values, &fitted);
    if (fitted.Delta == 0) {
        NKDbgPrintfW(L"TouchPanelSetCalibration: delta of 0 invalid\r\n");
        NKDbgPrintfW(L"\tCalibration failed.\r\n");
        fitted.Delta = 1;
        CalibrationPublish(&fitted, 0);
    } else {
        CalibrationPublish(&fitted, 1);
    }
    return CheckCalibrationError(count, screenX, screenY, rawX, rawY);
}
