"""Histories of nights for the trend bulletin's tests and picture: a
generated month of the sample board, and lines of every kind.

A history is KESTIV-NIGHTLY.LOG's bytes: the heading, then a line a night,
"YYYY-MM-DD HH:MM:SS,STATUS,<14 figures>,LINE", each ended by CR LF.
"""
import datetime

from board_files import HISTORY_HEADING

# The figures' places among the fourteen.
TOTAL_CALLS = HISTORY_HEADING.index("Total Calls") - 2
AVERAGE_CPS = HISTORY_HEADING.index("Average CPS Rate") - 2
# The sample's tonight: the picture must be the same whenever it is made.
SAMPLE_TONIGHT = datetime.date(2026, 3, 14)


def heading():
    return ",".join(HISTORY_HEADING).encode() + b"\r\n"


def night(day, status, figures=None, said="", time="03:00:01"):
    """One night's line: `figures` the fourteen as the bulletin shows them
    (strings), or None for a night without them."""
    fields = ["%s %s" % (day.isoformat(), time), "" if status is None else str(status)]
    fields += figures if figures is not None else [""] * 14
    fields.append('"%s"' % said.replace('"', '""') if said else "")
    return ",".join(fields).encode() + b"\r\n"


def figures(calls, cps):
    """Fourteen figures of a night with `calls` calls and a rate of `cps`,
    the others made from them."""
    values = [calls, calls // 9, calls // 2, calls // 5, calls // 3, calls // 7, calls // 2,
              calls // 8, calls // 4, calls // 6, calls // 20, cps, calls // 3, calls // 2]
    values[TOTAL_CALLS] = calls
    values[AVERAGE_CPS] = cps
    return [shown(value) for value in values]


def shown(value):
    """A count as kestiv's bulletin shows it, without its leading blanks."""
    text = str(value)
    return text if len(text) <= 5 else "%" + text


def sample_month(tonight=SAMPLE_TONIGHT, days=40):
    """A generated history of the sample board: `days` days ending with
    tonight, most with one good night, busier at the weekends. Some days
    have a bad night as well or instead, one had its night run twice, two
    had no night, and a quiet one no transfer (its rate 0).

    Returns (history bytes, {date: calls of its good nights})."""
    text = heading()
    calls_of = {}
    for back in range(days - 1, -1, -1):
        day = tonight - datetime.timedelta(days=back)
        n = days - back  # 1 to days, oldest first
        if back in (9, 10):  # the machine was off
            continue
        weekend = day.weekday() >= 5
        calls = 38 + 29 * weekend + (n * 37) % 23 - (n * 11) % 7
        cps = 0 if back == 17 else 1650 + (n * 53) % 700
        if back == 4:  # a night that failed; the sysop ran it again later
            text += night(day, 70, None, "kestiv-nightly: KESTIV.BBS is locked in /srv/bbs")
            text += night(day, 0, figures(calls, cps), time="07:42:10")
        elif back == 12:  # a bad night alone: the day has no good night
            text += night(day, 1, None, "kestiv-nightly: kestiv failed: Disk full")
        elif back == 21:  # two good nights on one day
            text += night(day, 0, figures(calls, cps))
            text += night(day, 0, figures(9, cps + 100), time="23:10:44")
            calls += 9
        else:
            text += night(day, 0, figures(calls, cps))
        if back not in (12,):
            calls_of[day] = calls_of.get(day, 0) + calls
    return text, calls_of
