#!/usr/bin/env python3
"""A file system in memory that keeps, beside what programs see, only what
was synced, and can lose the rest as a power cut does.

Usage: power_cut_fs.py MOUNTPOINT CONTROL_SOCKET

Mounted through libfuse3 (Debian's python3-pyfuse3 and fuse3), it serves
a tree from memory. Each file keeps its data as written and its data as
last synced; each directory its names as they are and its names as last
synced. The rule is the strict one of POSIX: a file's data and attributes
are durable after its fsync (or fdatasync), a name after its directory's
fsync; nothing else makes anything durable, and a write comes back whole
or not at all.

The test drives it through CONTROL_SOCKET, one JSON object a line each way:
  {"do": "sync"}                  everything durable, as a clean shutdown
  {"do": "save", "name": N}       keeps the tree (all synced) as N
  {"do": "load", "name": N}       the tree becomes N's, all synced
  {"do": "arm", "at": K}          counts the changes from now; at the K-th
                                  (0: none) the power goes
  {"do": "group", "pid": P}       the process group to stop at the cut
  {"do": "cut"}                   the power goes now
  {"do": "restore"}               once the stopped processes are gone, the
                                  power comes back: only what was synced
  {"do": "rename_flags", "pass": B}  false: renames with RENAME_NOREPLACE
                                  or RENAME_EXCHANGE get EINVAL, as through
                                  libfuse2
Every answer holds "ok"; "arm"'s count is in "restore"'s and "count"'s
answers ("changes", with "at": the change cut at, as text).

A change is every call that alters the tree or makes part of it durable:
write, setattr (truncate, chmod, chown, times), create, mknod, mkdir,
symlink, link, unlink, rmdir, rename, fsync, fsyncdir. At the cut the
change asked for is not made; the night's process group and every process
descended from it get SIGKILL, and until the power comes back every call
fails with EIO. Inode numbers come back with their files, as a disk keeps
them, and no number is handed out twice.

When the control connection closes (the test ended, however it ended), the
file system unmounts itself.
"""
import copy
import errno
import json
import os
import select
import signal
import socket
import stat
import sys
import time

import pyfuse3
import trio

FILE, DIRECTORY, LINK = "file", "directory", "link"


class Node:
    """An inode: what programs see, and beside it what was last synced."""

    def __init__(self, ino, kind, mode, uid, gid, target=b""):
        now = time.time_ns()
        self.ino = ino
        self.kind = kind
        self.data = bytearray()
        self.entries = {}  # name -> inode number
        self.target = target
        self.attrs = {"mode": mode, "uid": uid, "gid": gid, "mtime": now, "ctime": now}
        self.nlink = 0
        # A node comes back as it was made until it is synced.
        self.synced_data = b""
        self.synced_entries = {}
        self.synced_attrs = dict(self.attrs)

    def sync(self):
        self.synced_data = bytes(self.data)
        self.synced_entries = dict(self.entries)
        self.synced_attrs = dict(self.attrs)

    def power_back(self):
        self.data = bytearray(self.synced_data)
        self.entries = dict(self.synced_entries)
        self.attrs = dict(self.synced_attrs)


def error(number):
    return pyfuse3.FUSEError(number)


class PowerCutFs(pyfuse3.Operations):
    def __init__(self):
        super().__init__()
        root = Node(pyfuse3.ROOT_INODE, DIRECTORY, stat.S_IFDIR | 0o755, 0, 0)
        self.nodes = {root.ino: root}
        self.next_ino = root.ino + 1
        self.handles = {}  # file handle -> (inode number, open flags)
        self.next_handle = 1
        self.saved = {}
        self.pass_rename_flags = True
        self.disarm()
        self.count_links()

    # The power.

    def disarm(self):
        self.kill_only = False
        self.cut_at = 0
        self.changes = 0
        self.cut_change = None
        self.dead = False
        self.group = None
        self.group_known = trio.Event()
        self.stopped = []  # pidfds of the processes stopped at the cut

    async def change(self, what):
        """Counts one change; at the armed one the power goes. `what` is
        called for the change's description only when one is needed."""
        if self.dead:
            raise error(errno.EIO)
        self.changes += 1
        if self.changes != self.cut_at:
            return
        self.cut_change = "%d: %s" % (self.changes, what())
        if self.group is None:
            with trio.move_on_after(10):
                await self.group_known.wait()
        self.power_off()
        raise error(errno.EIO)

    def power_off(self):
        self.dead = True
        if self.group is not None:
            self.stopped = stop_group(self.group)

    def power_back(self):
        for fd in self.stopped:
            select.select([fd], [], [], 30)
            os.close(fd)
        reachable = {}
        queue = [pyfuse3.ROOT_INODE]
        while queue:
            ino = queue.pop()
            if ino in reachable or ino not in self.nodes:
                continue
            node = reachable[ino] = self.nodes[ino]
            node.power_back()
            queue.extend(node.entries.values())
        self.nodes = reachable
        for node in reachable.values():
            node.entries = {name: ino for name, ino in node.entries.items() if ino in reachable}
        self.handles = {}
        self.count_links()

    def count_links(self):
        for node in self.nodes.values():
            node.nlink = 2 if node.kind == DIRECTORY else 0
        for node in self.nodes.values():
            for ino in node.entries.values():
                child = self.nodes[ino]
                if child.kind == DIRECTORY:
                    node.nlink += 1
                else:
                    child.nlink += 1

    def sync_all(self):
        for node in self.nodes.values():
            node.sync()

    # Names for the descriptions of changes.

    def path_of(self, ino):
        if ino == pyfuse3.ROOT_INODE:
            return ""
        for parent in self.nodes.values():
            for name, child in parent.entries.items():
                if child == ino:
                    above = self.path_of(parent.ino)
                    return (above + "/" if above else "") + name.decode(errors="replace")
        return "#%d" % ino

    def name_in(self, parent, name):
        above = self.path_of(parent)
        return (above + "/" if above else "") + name.decode(errors="replace")

    # Lookups.

    def node(self, ino):
        if self.dead:
            raise error(errno.EIO)
        if ino not in self.nodes:
            raise error(errno.ENOENT)
        return self.nodes[ino]

    def directory(self, ino):
        node = self.node(ino)
        if node.kind != DIRECTORY:
            raise error(errno.ENOTDIR)
        return node

    def attributes(self, node):
        entry = pyfuse3.EntryAttributes()
        entry.st_ino = node.ino
        entry.generation = 0
        # Nothing cached in the kernel: after a cut every call asks again.
        entry.entry_timeout = 0
        entry.attr_timeout = 0
        entry.st_mode = node.attrs["mode"]
        entry.st_nlink = node.nlink
        entry.st_uid = node.attrs["uid"]
        entry.st_gid = node.attrs["gid"]
        entry.st_rdev = 0
        entry.st_size = len(node.target) if node.kind == LINK else len(node.data)
        entry.st_blksize = 4096
        entry.st_blocks = (entry.st_size + 511) // 512
        entry.st_atime_ns = node.attrs["mtime"]
        entry.st_mtime_ns = node.attrs["mtime"]
        entry.st_ctime_ns = node.attrs["ctime"]
        return entry

    def child(self, parent, name):
        directory = self.directory(parent)
        if name not in directory.entries:
            raise error(errno.ENOENT)
        return self.nodes[directory.entries[name]]

    async def lookup(self, parent_inode, name, ctx):
        if name == b".":
            return self.attributes(self.directory(parent_inode))
        return self.attributes(self.child(parent_inode, name))

    async def getattr(self, inode, ctx):
        return self.attributes(self.node(inode))

    async def readlink(self, inode, ctx):
        node = self.node(inode)
        if node.kind != LINK:
            raise error(errno.EINVAL)
        return node.target

    async def opendir(self, inode, ctx):
        self.directory(inode)
        return inode

    async def readdir(self, fh, start_id, token):
        directory = self.directory(fh)
        names = sorted(directory.entries)
        for index in range(start_id, len(names)):
            child = self.nodes[directory.entries[names[index]]]
            if not pyfuse3.readdir_reply(token, names[index], self.attributes(child), index + 1):
                break

    async def releasedir(self, fh):
        pass

    async def statfs(self, ctx):
        data = pyfuse3.StatvfsData()
        data.f_bsize = data.f_frsize = 4096
        data.f_blocks = data.f_bfree = data.f_bavail = 1 << 20
        data.f_files = data.f_ffree = data.f_favail = 1 << 20
        data.f_namemax = 255
        return data

    # Names made and removed.

    def make(self, parent_inode, name, kind, mode, ctx, target=b""):
        directory = self.directory(parent_inode)
        if name in directory.entries:
            raise error(errno.EEXIST)
        node = Node(self.next_ino, kind, mode, ctx.uid, ctx.gid, target)
        self.next_ino += 1
        self.nodes[node.ino] = node
        directory.entries[name] = node.ino
        if kind == DIRECTORY:
            directory.nlink += 1
        else:
            node.nlink = 1
        return node

    async def create(self, parent_inode, name, mode, flags, ctx):
        await self.change(lambda: "create " + self.name_in(parent_inode, name))
        node = self.make(parent_inode, name, FILE, stat.S_IFREG | (mode & 0o7777), ctx)
        return self.opened(node, flags), self.attributes(node)

    async def mknod(self, parent_inode, name, mode, rdev, ctx):
        await self.change(lambda: "mknod " + self.name_in(parent_inode, name))
        if not stat.S_ISREG(mode):
            raise error(errno.EPERM)
        return self.attributes(self.make(parent_inode, name, FILE, mode, ctx))

    async def mkdir(self, parent_inode, name, mode, ctx):
        await self.change(lambda: "mkdir " + self.name_in(parent_inode, name))
        node = self.make(parent_inode, name, DIRECTORY, stat.S_IFDIR | (mode & 0o7777), ctx)
        node.nlink = 2
        return self.attributes(node)

    async def symlink(self, parent_inode, name, target, ctx):
        await self.change(lambda: "symlink " + self.name_in(parent_inode, name))
        return self.attributes(self.make(parent_inode, name, LINK, stat.S_IFLNK | 0o777, ctx,
                                         target))

    async def link(self, inode, new_parent_inode, new_name, ctx):
        await self.change(lambda: "link %s -> %s" % (self.path_of(inode),
                                                     self.name_in(new_parent_inode, new_name)))
        node = self.node(inode)
        directory = self.directory(new_parent_inode)
        if node.kind == DIRECTORY:
            raise error(errno.EPERM)
        if new_name in directory.entries:
            raise error(errno.EEXIST)
        directory.entries[new_name] = inode
        node.nlink += 1
        node.attrs["ctime"] = time.time_ns()
        return self.attributes(node)

    def drop_name(self, directory, name):
        node = self.nodes[directory.entries.pop(name)]
        if node.kind == DIRECTORY:
            directory.nlink -= 1
        else:
            node.nlink -= 1

    async def unlink(self, parent_inode, name, ctx):
        await self.change(lambda: "unlink " + self.name_in(parent_inode, name))
        directory = self.directory(parent_inode)
        if self.child(parent_inode, name).kind == DIRECTORY:
            raise error(errno.EISDIR)
        self.drop_name(directory, name)

    async def rmdir(self, parent_inode, name, ctx):
        await self.change(lambda: "rmdir " + self.name_in(parent_inode, name))
        directory = self.directory(parent_inode)
        node = self.child(parent_inode, name)
        if node.kind != DIRECTORY:
            raise error(errno.ENOTDIR)
        if node.entries:
            raise error(errno.ENOTEMPTY)
        self.drop_name(directory, name)

    async def rename(self, parent_inode_old, name_old, parent_inode_new, name_new, flags, ctx):
        kind = {0: "", pyfuse3.RENAME_NOREPLACE: " (no replace)",
                pyfuse3.RENAME_EXCHANGE: " (exchange)"}.get(flags, " (flags %d)" % flags)
        if flags and not self.pass_rename_flags:
            raise error(errno.EINVAL)
        await self.change(lambda: "rename %s -> %s%s" % (
            self.name_in(parent_inode_old, name_old), self.name_in(parent_inode_new, name_new),
            kind))
        old = self.directory(parent_inode_old)
        new = self.directory(parent_inode_new)
        moving = self.child(parent_inode_old, name_old)
        there = new.entries.get(name_new)
        if flags & pyfuse3.RENAME_EXCHANGE:
            if there is None:
                raise error(errno.ENOENT)
            old.entries[name_old], new.entries[name_new] = there, moving.ino
            self.count_links()
            return
        if there is not None:
            if flags & pyfuse3.RENAME_NOREPLACE:
                raise error(errno.EEXIST)
            if there == moving.ino:
                return
            target = self.nodes[there]
            if target.kind == DIRECTORY and target.entries:
                raise error(errno.ENOTEMPTY)
            if (target.kind == DIRECTORY) != (moving.kind == DIRECTORY):
                raise error(errno.EISDIR if target.kind == DIRECTORY else errno.ENOTDIR)
        del old.entries[name_old]
        new.entries[name_new] = moving.ino
        moving.attrs["ctime"] = time.time_ns()
        self.count_links()

    # Data.

    def opened(self, node, flags):
        handle = self.next_handle
        self.next_handle += 1
        self.handles[handle] = (node.ino, flags)
        info = pyfuse3.FileInfo(fh=handle)
        # Every read and write reaches the file system: no page cache
        # outlives the cut.
        info.direct_io = True
        info.keep_cache = False
        return info

    def opened_node(self, fh):
        if self.dead:
            raise error(errno.EIO)
        if fh not in self.handles:
            raise error(errno.EBADF)
        return self.node(self.handles[fh][0])

    async def open(self, inode, flags, ctx):
        node = self.node(inode)
        if node.kind != FILE:
            raise error(errno.EISDIR if node.kind == DIRECTORY else errno.ELOOP)
        if flags & os.O_TRUNC:
            await self.change(lambda: "truncate at open " + self.path_of(inode))
            node.data = bytearray()
        return self.opened(node, flags)

    async def read(self, fh, off, size):
        node = self.opened_node(fh)
        return bytes(node.data[off:off + size])

    async def write(self, fh, off, buf):
        node = self.opened_node(fh)
        await self.change(lambda: "write %d bytes at %d of %s" % (len(buf), off,
                                                                   self.path_of(node.ino)))
        # The file system, not the kernel, puts an O_APPEND write at the end.
        if self.handles[fh][1] & os.O_APPEND:
            off = len(node.data)
        if off > len(node.data):
            node.data.extend(bytes(off - len(node.data)))
        node.data[off:off + len(buf)] = buf
        node.attrs["mtime"] = node.attrs["ctime"] = time.time_ns()
        return len(buf)

    async def setattr(self, inode, attr, fields, fh, ctx):
        node = self.node(inode)
        await self.change(lambda: "setattr %s%s" % (self.path_of(inode), "".join(
            " " + name for name in ("size", "mode", "uid", "gid", "mtime")
            if getattr(fields, "update_" + name))))
        if fields.update_size:
            if attr.st_size < len(node.data):
                del node.data[attr.st_size:]
            else:
                node.data.extend(bytes(attr.st_size - len(node.data)))
            node.attrs["mtime"] = time.time_ns()
        if fields.update_mode:
            node.attrs["mode"] = stat.S_IFMT(node.attrs["mode"]) | stat.S_IMODE(attr.st_mode)
        if fields.update_uid:
            node.attrs["uid"] = attr.st_uid
        if fields.update_gid:
            node.attrs["gid"] = attr.st_gid
        if fields.update_mtime:
            node.attrs["mtime"] = attr.st_mtime_ns
        node.attrs["ctime"] = time.time_ns()
        return self.attributes(node)

    async def fsync(self, fh, datasync):
        node = self.opened_node(fh)
        await self.change(lambda: "fsync " + self.path_of(node.ino))
        node.synced_data = bytes(node.data)
        node.synced_attrs = dict(node.attrs)

    async def fsyncdir(self, fh, datasync):
        directory = self.directory(fh)
        await self.change(lambda: "fsync directory " + (self.path_of(fh) or "/"))
        directory.synced_entries = dict(directory.entries)

    async def flush(self, fh):
        pass

    async def release(self, fh):
        self.handles.pop(fh, None)

    async def forget(self, inode_list):
        pass

    # The test's side.

    async def command(self, request):
        do = request["do"]
        if do == "sync":
            self.sync_all()
        elif do == "save":
            self.sync_all()
            self.saved[request["name"]] = copy.deepcopy(self.nodes)
        elif do == "load":
            self.nodes = copy.deepcopy(self.saved[request["name"]])
            self.handles = {}
            self.count_links()
        elif do == "arm":
            self.disarm()
            self.cut_at = request["at"]
            # A kill, not a power cut: what was written stays.
            self.kill_only = request.get("kill", False)
        elif do == "group":
            self.group = request["pid"]
            self.group_known.set()
        elif do == "cut":
            self.power_off()
        elif do == "count":
            return {"ok": True, "changes": self.changes}
        elif do == "restore":
            answer = {"ok": True, "changes": self.changes, "at": self.cut_change,
                      "cut": self.dead}
            if self.dead:
                if self.kill_only:
                    self.sync_all()
                self.power_back()
            self.disarm()
            return answer
        elif do == "rename_flags":
            self.pass_rename_flags = request["pass"]
        else:
            return {"ok": False, "error": "unknown command " + do}
        return {"ok": True}


def stop_group(group):
    """SIGKILL to every process of `group` and every process descended from
    one (a run that made a session of its own); pidfds to wait for them."""
    parents, groups = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        groups[int(entry)] = int(fields[2])
    chosen = {pid for pid, pgid in groups.items() if pgid == group}
    grown = True
    while grown:
        more = {pid for pid, parent in parents.items() if parent in chosen} - chosen
        chosen |= more
        grown = bool(more)
    stopped = []
    for pid in chosen:
        try:
            fd = os.pidfd_open(pid)
            signal.pidfd_send_signal(fd, signal.SIGKILL)
            stopped.append(fd)
        except OSError:
            pass
    return stopped


async def serve_control(fs, connection):
    """Commands from the test until it hangs up; then the mount goes."""
    stream = trio.SocketStream(connection)
    pending = b""
    while True:
        data = await stream.receive_some(65536)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            try:
                answer = await fs.command(json.loads(line))
            except Exception as problem:  # the test is told, the mount stays
                answer = {"ok": False, "error": repr(problem)}
            await stream.send_all(json.dumps(answer).encode() + b"\n")
    pyfuse3.terminate()


async def run(fs, listener):
    async with trio.open_nursery() as nursery:
        nursery.start_soon(pyfuse3.main)
        connection, _ = await trio.socket.from_stdlib_socket(listener).accept()
        nursery.start_soon(serve_control, fs, connection)


def main():
    mountpoint, control = sys.argv[1:3]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(control)
    listener.listen(1)
    fs = PowerCutFs()
    options = set(pyfuse3.default_options)
    options |= {"fsname=kestiv-power-cut", "allow_other", "default_permissions"}
    try:
        pyfuse3.init(fs, mountpoint, options)
    except RuntimeError as problem:
        print("mount refused: %s" % problem, flush=True)
        sys.exit(77)
    print("mounted", flush=True)
    try:
        trio.run(run, fs, listener)
    finally:
        pyfuse3.close(unmount=True)


if __name__ == "__main__":
    main()
