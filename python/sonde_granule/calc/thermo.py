"""Thermodynamics of the skew-T/log-p diagram and of the derived humidities, on numbers and numpy arrays (no files).

Temperatures are in K, pressures in hPa, mixing ratios in g/kg. The saturation
vapour pressure is the Magnus form the converter turns dewpoints into mixing
ratios with; its constants (and the ratio of the molar masses of water and dry
air, and 0 degrees Celsius in K) come from the variable table,
:func:`sonde_granule.io.table.magnus`, so that inverting it gives the
converter's dewpoints back.
"""

import functools
import math

import numpy as np

from ..io import table

# Gas constant and heat capacity at constant pressure of dry air (J kg-1 K-1) and
# latent heat of vaporisation at 0 degrees C (J kg-1): Wallace & Hobbs (2006),
# Atmospheric Science, 2nd ed., section 3.1 and table 3.1; Bolton (1980).
R_D = 287.04
C_PD = 1004.6
KAPPA = R_D / C_PD
L_V = 2.501e6
REFERENCE_PRESSURE = 1000.0  # hPa, of the potential temperature


@functools.lru_cache(maxsize=None)
def constants():
    """The Magnus constants of the table as floats: e0_hpa, a, b_celsius,
    epsilon_g_per_kg, zero_celsius_k."""
    return {key: float(value) for key, value in table.magnus().items()}


def zero_celsius():
    """0 degrees Celsius in K."""
    return constants()["zero_celsius_k"]


def potential_temperature(temperature, pressure):
    """Potential temperature (K) of air at temperature (K) and pressure (hPa), referred
    to 1000 hPa: Poisson's equation, theta = T (1000 / p)^kappa, kappa = R_d / c_pd
    (Wallace & Hobbs 2006, eq. 3.54)."""
    return np.asarray(temperature, dtype=float) * (
        REFERENCE_PRESSURE / np.asarray(pressure, dtype=float)) ** KAPPA


def dry_adiabat(theta, pressure):
    """Temperature (K) at pressure (hPa) on the dry adiabat of potential temperature
    theta (K): Poisson's equation solved for T (Wallace & Hobbs 2006, eq. 3.54)."""
    return np.asarray(theta, dtype=float) * (np.asarray(pressure, dtype=float)
                                             / REFERENCE_PRESSURE) ** KAPPA


def saturation_vapour_pressure(temperature):
    """Saturation vapour pressure over water (hPa) at temperature (K): the Magnus form
    e_s = e0 exp(a t / (t + b)), t in degrees C, with the converter's constants (the
    WMO's Guide to Meteorological Instruments, annex 4.B, gives this form; Bolton
    1980, eq. 10, its 6.112/17.67/243.5 variant). 0 where t + b is not positive, where
    the formula has no meaning (it tends to 0 there)."""
    c = constants()
    t = np.asarray(temperature, dtype=float) - c["zero_celsius_k"]
    with np.errstate(over="ignore", under="ignore", divide="ignore", invalid="ignore"):
        return np.where(t + c["b_celsius"] > 0,
                        c["e0_hpa"] * np.exp(c["a"] * t / (t + c["b_celsius"])), 0.0)


def saturation_mixing_ratio(temperature, pressure):
    """Saturation mixing ratio (g/kg) of air at temperature (K) and pressure (hPa):
    r_s = epsilon e_s / (p - e_s) (Wallace & Hobbs 2006, eq. 3.63)."""
    e = saturation_vapour_pressure(temperature)
    return constants()["epsilon_g_per_kg"] * e / (np.asarray(pressure, dtype=float) - e)


def vapour_pressure(mixing_ratio, pressure):
    """Partial pressure of water vapour (hPa) of air with the water vapour mixing ratio
    (g/kg) at pressure (hPa): e = w p / (epsilon + w) (Wallace & Hobbs 2006, eq. 3.59,
    with epsilon in g/kg). NaN where the ratio or the pressure is not positive."""
    w = np.asarray(mixing_ratio, dtype=float)
    p = np.asarray(pressure, dtype=float)
    with np.errstate(invalid="ignore"):
        return np.where((w > 0) & (p > 0), w * p / (constants()["epsilon_g_per_kg"] + w), np.nan)


def dewpoint_from_mixing_ratio(mixing_ratio, pressure):
    """Dewpoint (K) of air with the water vapour mixing ratio (g/kg) at pressure (hPa):
    the vapour pressure e of :func:`vapour_pressure`, and the Magnus form of
    :func:`saturation_vapour_pressure` inverted, t = b ln(e / e0) / (a - ln(e / e0))
    (Bolton 1980, eq. 11, for its constants): the dewpoint the converter made the
    mixing ratio from. NaN where the ratio or the pressure is not positive."""
    c = constants()
    e = vapour_pressure(mixing_ratio, pressure)
    with np.errstate(divide="ignore", invalid="ignore"):
        a = np.log(e / c["e0_hpa"])
        return c["b_celsius"] * a / (c["a"] - a) + c["zero_celsius_k"]


def relative_humidity(temperature, mixing_ratio, pressure):
    """Relative humidity with respect to water (percent) of air at temperature (K) with
    the water vapour mixing ratio (g/kg) at pressure (hPa): 100 e / e_w(T), the ratio
    of the vapour's mole fraction to the one of air saturated over water at the same
    pressure and temperature (WMO-No. 8, Guide to Meteorological Instruments and
    Methods of Observation, annex 4.B, the definition of U_w; the enhancement factor
    cancels). e from :func:`vapour_pressure`, e_w the converter's Magnus form over
    water (:func:`saturation_vapour_pressure`), below 0 degrees C too, as upper-air
    humidity is reported with respect to water. Above 100 where the air is
    supersaturated; NaN where an input is missing or not positive."""
    e = vapour_pressure(mixing_ratio, pressure)
    e_w = saturation_vapour_pressure(temperature)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(e_w > 0, 100.0 * e / e_w, np.nan)


def pseudo_adiabatic_rate(temperature, pressure):
    """dT/d(ln p) (K) of saturated air lifted pseudo-adiabatically at temperature (K)
    and pressure (hPa): (R_d T + L_v r_s) / (c_pd + L_v^2 r_s epsilon / (R_d T^2)), r_s
    the saturation mixing ratio in kg/kg (the saturated adiabatic lapse rate of Wallace
    & Hobbs 2006, eq. 3.70 note, in ln p through the hydrostatic equation; Bakhshaii &
    Stull 2013, eq. 8)."""
    t = np.asarray(temperature, dtype=float)
    epsilon = constants()["epsilon_g_per_kg"] / 1000.0
    r_s = saturation_mixing_ratio(t, pressure) / 1000.0
    return (R_D * t + L_V * r_s) / (C_PD + L_V * L_V * r_s * epsilon / (R_D * t * t))


def moist_adiabat(temperature, pressures, start_pressure=REFERENCE_PRESSURE, max_step=0.01):
    """Temperatures (K) at pressures (hPa) on the pseudo-adiabats through temperature (K,
    a number or an array of starts) at start_pressure (hPa): :func:`pseudo_adiabatic_rate`
    integrated in ln p by fourth-order Runge-Kutta steps of at most max_step (as
    metpy.calc.moist_lapse integrates it). Returns an array of shape
    (len(starts), len(pressures)) for an array of starts, (len(pressures),) for one."""
    starts = np.atleast_1d(np.asarray(temperature, dtype=float))
    pressures = np.asarray(pressures, dtype=float)
    out = np.empty((len(starts), len(pressures)))
    for direction in (-1, 1):  # up (pressure falling), then down
        chosen = [i for i in np.argsort(pressures * -direction)
                  if direction * (pressures[i] - start_pressure) >= 0]
        t, ln_p = starts.copy(), math.log(start_pressure)
        for i in chosen:
            target = math.log(pressures[i])
            steps = max(1, math.ceil(abs(target - ln_p) / max_step))
            h = (target - ln_p) / steps
            for _ in range(steps):
                p1, p2 = math.exp(ln_p), math.exp(ln_p + h / 2)
                k1 = pseudo_adiabatic_rate(t, p1)
                k2 = pseudo_adiabatic_rate(t + h / 2 * k1, p2)
                k3 = pseudo_adiabatic_rate(t + h / 2 * k2, p2)
                k4 = pseudo_adiabatic_rate(t + h * k3, math.exp(ln_p + h))
                t = t + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
                ln_p += h
            ln_p = target
            out[:, i] = t
    return out if np.ndim(temperature) else out[0]
