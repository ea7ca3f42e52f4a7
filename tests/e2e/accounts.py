"""The accounts that whole-run tests make as root (groupadd, useradd), and
the user numbers they take as having no user entry.

Suites of other worktrees may run on the same machine at the same time,
each with a temporary directory of its own: every test that makes, removes
or counts on the absence of an account does so holding one lock at a fixed
path, the same for all of them. The tools pick the numbers of the accounts
made; a number taken as free is free only while the lock is held.
"""
import contextlib
import fcntl
import grp
import os
import pwd
import subprocess
import time

# Fixed, not under the suite's temporary directory: two suites with
# different ones would each hold a lock of their own.
LOCK = "/tmp/kestiv-test-accounts.lock"


@contextlib.contextmanager
def accounts_held():
    """Holds the machine's test accounts against every other run of the
    tests, of this suite or another one."""
    # Never truncated, never through a link: root opens it in a shared
    # directory.
    fd = os.open(LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def account_tool(*argv):
    """Runs useradd and the like, again while another program holds the
    account files (status 1 or 10); returns its status."""
    for _ in range(50):
        status = subprocess.run(argv, capture_output=True).returncode
        if status not in (1, 10):
            return status
        time.sleep(0.1)
    return status


def make_account(user, group):
    """Makes `group`, and `user` without a home with `group` as its primary
    group. The tools pick both numbers, the user's above the group's, so
    that they differ: a run that takes one for the other shows. Call it with
    the accounts held. Returns (uid, gid)."""
    assert account_tool("groupadd", group) == 0, group
    gid = grp.getgrnam(group).gr_gid
    assert account_tool("useradd", "-M", "-N", "-K", "UID_MIN=%d" % (gid + 1), "-g", group,
                        user) == 0, user
    return pwd.getpwnam(user).pw_uid, gid


def remove_account(user, group):
    """Removes what make_account made. Call it with the accounts held."""
    account_tool("userdel", user)
    account_tool("groupdel", group)


def unused_uid():
    """A user number with no user entry, which stays so while the accounts
    are held."""
    uid = 54321
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1
