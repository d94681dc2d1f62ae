"""Which level values enter an analysis: impossible values and rules on the quality flags.

Two screens, applied to the level values of a sounding before they are put on
pressure levels (:mod:`.interpolation`) or written by sonde-levels:

- impossible values: a value outside the physical bounds the variable table
  gives for its variable (``table.bounds``; the same bounds the QC report of
  sonde-inventory uses) is taken as missing, unless asked to keep it;
- flag rules: a rule names a flag of the level profile and the flag values that
  make a level's value unusable, and what to drop there: one variable's value,
  or the whole level (every variable's value).

A rule is a text::

    [VARIABLE:]FLAG=V[,V...]     drop where FLAG is one of the values
    [VARIABLE:]FLAG>N            drop where FLAG is above N

``temperature:temperature_qc_flag=9,15`` drops the temperature of levels whose
temperature flag is 9 or 15; ``temperature_qc_flag>3`` drops every value of a
level whose temperature flag is above 3. A missing flag never matches.
"""

import dataclasses
import re

import numpy as np

from ..io import table

_RULE = re.compile(r"^\s*(?:(?P<variable>[A-Za-z_][\w()]*)\s*:\s*)?(?P<flag>[A-Za-z_]\w*)\s*"
                   r"(?P<op>=|>)\s*(?P<values>[-+0-9.,\s]+)$")


@dataclasses.dataclass(frozen=True)
class FlagRule:
    """Drop ``variable``'s value (every variable's when None) where ``flag`` is one of
    ``values``, or above ``above``."""

    flag: str
    variable: str = None
    values: tuple = ()
    above: float = None

    def __str__(self):
        head = f"{self.variable}:" if self.variable else ""
        if self.above is not None:
            return f"{head}{self.flag}>{self.above:g}"
        return f"{head}{self.flag}=" + ",".join(f"{v:g}" for v in self.values)

    def matches(self, flags):
        """A boolean array: where the flag values ``flags`` (NaN where missing) match."""
        flags = np.asarray(flags)
        if self.above is not None:
            with np.errstate(invalid="ignore"):
                return flags > self.above
        return np.isin(flags, self.values)


def parse_rule(text):
    """A FlagRule from its text (see the module's docstring); ValueError saying why not."""
    if isinstance(text, FlagRule):
        return text
    found = _RULE.match(str(text))
    if not found:
        raise ValueError(f"not a flag rule: {text!r} (VARIABLE:FLAG=V,V,... or "
                         "VARIABLE:FLAG>N, VARIABLE: optional)")
    flag, variable = found["flag"], found["variable"]
    levels = set(table.level_variables())
    if flag not in levels or table.kind(flag) != "flag":
        raise ValueError(f"{text!r}: {flag} is not a flag of the level profile")
    if variable is not None and variable not in levels:
        raise ValueError(f"{text!r}: {variable} is not a level variable")
    try:
        numbers = [float(item) for item in found["values"].split(",") if item.strip()]
    except ValueError:
        raise ValueError(f"{text!r}: the flag values are not numbers") from None
    if not numbers:
        raise ValueError(f"{text!r}: no flag value")
    if found["op"] == ">":
        if len(numbers) != 1:
            raise ValueError(f"{text!r}: '>' takes one number")
        return FlagRule(flag, variable, above=numbers[0])
    return FlagRule(flag, variable, values=tuple(numbers))


def parse_rules(rules):
    """A tuple of FlagRule from None, one rule or a list of rules (texts or FlagRule)."""
    if rules is None:
        return ()
    if isinstance(rules, (str, FlagRule)):
        rules = [rules]
    return tuple(parse_rule(rule) for rule in rules)


def flags_needed(rules):
    """The flag variables the rules read, in order, each once."""
    return list(dict.fromkeys(rule.flag for rule in rules))


def impossible(name, values):
    """Where values of the variable ``name`` lie outside its physical bounds (none when
    the table gives it no bounds). Missing values (NaN) are not impossible."""
    found = table.bounds(name) if name in table.variables() else None
    values = np.asarray(values)
    if found is None:
        return np.zeros(values.shape, dtype=bool)
    low, high = found
    with np.errstate(invalid="ignore"):
        return (values < low) | (values > high)


def screened(values, flags, rules, keep_impossible=False):
    """The level values ``values`` (name -> float array, NaN where missing) with the
    values the screens drop set to NaN: impossible values (unless
    ``keep_impossible``) and those the ``rules`` drop, reading the flags from
    ``flags`` (name -> array of the flag values as they were before screening).
    Returns a new dict; the arrays given are not changed."""
    out = {}
    whole = np.zeros(np.shape(next(iter(values.values()))), dtype=bool) if values else None
    for rule in rules:
        if rule.variable is None:
            whole = whole | rule.matches(flags[rule.flag])
    for name, array in values.items():
        drop = whole.copy()
        if not keep_impossible:
            drop |= impossible(name, array)
        for rule in rules:
            if rule.variable == name:
                drop |= rule.matches(flags[rule.flag])
        array = np.asarray(array, dtype=np.float64)
        out[name] = np.where(drop, np.nan, array) if drop.any() else array
    return out
