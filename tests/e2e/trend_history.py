"""Histories of nights for the trend bulletin's tests and picture: a
generated month of the sample board, lines of every kind, and the day a
night's calls stand under, worked out here on its own.

A history is KESTIV-NIGHTLY.LOG's bytes: the heading, then a line a night,
"YYYY-MM-DD HH:MM:SS,STATUS,<14 figures>,LINE", each ended by CR LF.
"""
import datetime

from board_files import HISTORY_HEADING

# The figures' places among the fourteen.
TOTAL_CALLS = HISTORY_HEADING.index("Total Calls") - 2
AVERAGE_CPS = HISTORY_HEADING.index("Average CPS Rate") - 2
# The sample's tonight, a night at the guide's 04:30: the picture must be
# the same whenever it is made.
SAMPLE_TONIGHT = datetime.datetime(2026, 3, 14, 4, 30)
SAMPLE_TIME = "04:30:00"


def stamp(moment):
    """A date and time as the history holds it."""
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def calls_day(previous, night):
    """(the date the calls of the night at `night` stand under, whether they
    are more than a day's): the calendar day that holds the most of the time
    since the good night before, at `previous` (None for none), the later of
    two that hold as much; a window that does not start before the night is
    the day before it. Its days' shares one by one."""
    start = previous if previous is not None and previous < night else \
        night - datetime.timedelta(days=1)
    shares = {}
    at = start
    while at < night:
        end = min(datetime.datetime.combine(at.date() + datetime.timedelta(days=1),
                                            datetime.time()), night)
        shares[at.date()] = end - at
        at = end
    most = max(shares.values())
    day = max(date for date, share in shares.items() if share == most)
    return day, night - start > datetime.timedelta(hours=36)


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


def node_words(back, calls):
    """What a good night of a board of nodes says, `back` days before
    tonight: nothing before 27 days back (the board had one log), then its
    calls split between line1 and line2, line3 added 24 days back, and line2
    taken out 7 days back."""
    if back > 27:
        return ""
    nodes = ["line1", "line2"] if back > 24 else \
        ["line1", "line2", "line3"] if back > 7 else ["line1", "line3"]
    shares = [calls // 2] + [calls // 4] * (len(nodes) - 2)
    shares.append(calls - sum(shares))
    return "calls by node: " + ", ".join("%s %d" % pair for pair in zip(nodes, shares))


def sample_month(tonight=SAMPLE_TONIGHT, days=40, nodes=False):
    """A generated history of the sample board: a night at 04:30 on each of
    `days` days ending with tonight's, most good, busier at the weekends.
    One night failed and was run again by hand that morning, one failed
    alone, the sysop ran one again at 09:40 after it had gone well, two were
    missed (the machine was off), and one had no transfer (its rate 0).
    With `nodes`, a board of several nodes: each good night says its
    nodes' calls (node_words).

    Returns (history bytes, {date: calls that stand under it}, the dates
    whose calls are more than a day's)."""
    text = heading()
    calls_of = {}
    more = set()
    previous = None

    def good(moment, calls, cps):
        nonlocal text, previous
        said = node_words((tonight.date() - moment.date()).days, calls) if nodes else ""
        text += night(moment.date(), 0, figures(calls, cps), said,
                      time=moment.strftime("%H:%M:%S"))
        day, longer = calls_day(previous, moment)
        calls_of[day] = calls_of.get(day, 0) + calls
        if longer:
            more.add(day)
        previous = moment

    for back in range(days - 1, -1, -1):
        at = tonight - datetime.timedelta(days=back)
        n = days - back  # 1 to days, oldest first
        if back in (9, 10):  # the machine was off
            continue
        # The calls of the day before.
        weekend = (at.date() - datetime.timedelta(days=1)).weekday() >= 5
        calls = 38 + 29 * weekend + (n * 37) % 23 - (n * 11) % 7
        cps = 0 if back == 17 else 1650 + (n * 53) % 700
        if back == 4:  # a night that failed; the sysop ran it again later
            text += night(at.date(), 70, None, "kestiv-nightly: KESTIV.BBS is locked in /srv/bbs",
                          time=SAMPLE_TIME)
            good(at.replace(hour=7, minute=42, second=10), calls, cps)
        elif back == 12:  # a bad night alone: its calls wait for the next good night
            text += night(at.date(), 1, None, "kestiv-nightly: kestiv failed: Disk full",
                          time=SAMPLE_TIME)
        elif back == 21:  # a good night, and the sysop's run at 09:40 with the calls since
            good(at, calls, cps)
            good(at.replace(hour=9, minute=40, second=44), 9, cps + 100)
        else:
            good(at, calls, cps)
    return text, calls_of, more
