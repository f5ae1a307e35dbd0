"""bek-restore audit: its results for right and wrong images, and that it doesn't affect backups."""
import contextlib
import json
import os
import pathlib
import signal
import subprocess

import pytest

from backup_site import EXT4, XFS, fill_some, root_of
from fault_site import seeded
from lab import driver
from lab.commands import run
from lab.daemon import program
from lab.images import extents_of
from lab.services import wait_until
from lab.snapshots import MOUNT_ROOT, mounts
from lab.syscalls import Hold
from lab.volumes import Volume

SECONDS = 60
CLEAN, FAILED, WRONG_COMMAND, WRONG = 0, 1, 2, 3
ALL = 1_000_000 # more blocks than any volume here has
PAGE = 4096
VOLUMES = (EXT4, XFS, Volume("windows", "ntfs", mebibytes=320, mount_point="/mnt/windows"))
WAITING = "Waiting for another program to end its snapshots..."


def command(volume, image, *options):
    return [program("bek-restore"), "audit", str(volume), str(image), *map(str, options)]


def run_audit(volume, image, *options, **more):
    return subprocess.run(command(volume, image, *options), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, check=False, timeout=SECONDS, **more)


def audit(volume, image, *options, status=CLEAN):
    """The result of an audit, which compares everything unless the options say otherwise."""
    everything = () if "--sample" in options else ("--sample", ALL)
    done = run_audit(volume, image, "--json", *everything, *options)
    assert (done.returncode, done.stderr) == (status, ""), done
    return json.loads(done.stdout)


def pages_of(path):
    """The offsets of the pages on the volume that hold only this file."""
    os.sync()
    return [at for begin, length in extents_of(path)
            for at in range(-(-begin // PAGE) * PAGE, begin + length - PAGE + 1, PAGE)]


def spoil(image, offset):
    """Damages an image as a backup that missed a change would."""
    with open(image.path, "r+b", buffering=0) as file:
        was = os.pread(file.fileno(), PAGE, offset)
        os.pwrite(file.fileno(), bytes(byte ^ 0xFF for byte in was), offset)


class HeldAudit:
    """An audit that is held just before it reads the first block of its snapshot."""

    def __init__(self, volume, image):
        stopped = ["sh", "-c", 'kill -STOP $$; exec "$@"', "sh"]
        self.process = subprocess.Popen([*stopped, *command(volume, image)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = pathlib.Path("/proc", str(self.process.pid), "status")
        wait_until(lambda: "State:\tT" in status.read_text(), SECONDS, "the audit's shell stopped")
        self._hold = Hold(self.process.pid, "pread64", 1, paths=["/dev/tolvu0"])
        self.process.send_signal(signal.SIGCONT)

    def __enter__(self):
        self._hold.wait()
        return self

    def release(self):
        """Lets the audit continue; returns its exit status."""
        self._hold.release()
        return self.process.wait(SECONDS)

    def kill(self):
        self.process.kill()
        self._hold.give_up()
        self.process.wait(SECONDS)

    def __exit__(self, *_exception):
        if self.process.poll() is None:
            self.kill()


def image_of(site):
    return site.protection.images["data"].path


def check_next_backup(site):
    """Checks that the next backup sends exactly what has changed."""
    site.change()
    backup = site.protection.run()
    assert backup.state == "finished", backup.log
    assert backup.type("data") == "incremental", backup.log
    site.protection.verify()


def test_images_that_are_right(volumes, protect):
    """The audit compares all blocks that a backup leaves out, and finds none wrong after any changes."""
    protection = protect()
    fill_some(volumes, protection.partitions, "a")
    assert protection.run(full=True).state == "finished"
    fill_some(volumes, protection.partitions, "b")
    for name, partition in volumes.items():
        root = root_of(partition)
        with open(root / "set aside", "wb") as file: # comes into use without a write
            os.posix_fallocate(file.fileno(), 0, 8 << 20)
        report = audit(root, protection.images[name].path)
        for stratum in ("unused", "unchanged"):
            found = report[stratum]
            assert found["sampled"] == found["blocks"] > 1000, report
            assert (found["wrong"], found["undecided"], found["upperBound"]) == (0, 0, 0), report
            assert found["blocksPerSecond"] > 0
        assert report["clean"] and report["upperBound"] == 0
    backup = protection.run()
    assert backup.state == "finished", backup.log
    assert {backup.type(name) for name in protection.partitions} == {"incremental"}, backup.log
    protection.verify()


def test_block_that_a_backup_has_missed(volumes, protect):
    protection = protect("data", "files")
    fill_some(volumes, protection.partitions, "a")
    assert protection.run(full=True).state == "finished"
    for name, partition in protection.partitions.items():
        root, image = root_of(partition), protection.images[name]
        victim = max((path for path in root.rglob("file *")), key=lambda path: path.stat().st_size)
        offset = pages_of(victim)[1]
        spoil(image, offset)
        report = audit(root, image.path, status=WRONG)
        assert report["unchanged"]["wrongBlocks"] == [{"offset": offset,
                                                       "file": f"/{victim.relative_to(root)}"}]
        assert (report["unchanged"]["wrong"], report["unused"]["wrong"], report["clean"]) == (1, 0, False)
        assert report["unchanged"]["upperBound"] == pytest.approx(1 / report["unchanged"]["blocks"])
        shown = run_audit(partition.device, image.path, "--sample", ALL)
        assert shown.returncode == WRONG
        assert f"byte {offset}, of /{victim.relative_to(root)}\n" in shown.stdout, shown
        assert "THE IMAGE LACKS WHAT IT SHOULD HAVE" in shown.stdout


def test_volume_that_is_mounted_over_another(volumes, protect):
    """A directory stands for the volume that it shows, and not for the one below."""
    protection = protect("data", "files")
    assert protection.run(full=True).state == "finished"
    below, above = (protection.partitions[name] for name in ("data", "files"))
    for lower, upper, name in ((below, above, "files"), (above, below, "data")):
        with mounted_over(lower, upper):
            assert audit(root_of(lower), protection.images[name].path)["clean"]


@contextlib.contextmanager
def mounted_over(lower, upper):
    """Mounts the volume `upper` at the mount point of `lower` as well, and waits until udisks2 knows."""
    root = str(root_of(lower))
    run("mount", upper.device, root)
    try:
        wait_until(lambda: f" {root}\n" in run("udisksctl", "info", "--block-device", upper.device), SECONDS,
                   f"udisks2 sees {upper.device} at {root}")
        yield
    finally:
        run("umount", root)


def test_bound_covers_what_is_wrong(one_volume):
    """A known share of the blocks is wrong. A sample finds some of them, and its bound isn't below that
    share."""
    site, source = one_volume, seeded()
    root = site.site.mount_point("data")
    everything = audit(root, image_of(site))["unchanged"]["blocks"]
    pages = {at for path in root.rglob("file *") for at in pages_of(path)}
    wrong = source.sample(sorted(pages), everything // 20)
    for offset in wrong:
        spoil(site.protection.images["data"], offset)
    share = audit(root, image_of(site), status=WRONG)["unchanged"]["wrong"] / everything
    assert share == len(wrong) / everything
    for seed in range(3):
        options = ("--sample", 400, "--confidence", 0.9999, "--seed", seed)
        found = audit(root, image_of(site), *options, status=WRONG)["unchanged"]
        assert found["sampled"] == 400 and {each["offset"] for each in found["wrongBlocks"]} <= set(wrong)
        assert found["wrong"] / 400 < found["upperBound"] < 0.25 and share <= found["upperBound"]


def test_next_backup_sends_what_has_changed_before_and_after(one_volume):
    site = one_volume
    for _ in range(2):
        site.change()
        audit(site.site.mount_point("data"), image_of(site))
        site.site.check_clean()
        check_next_backup(site)


def test_what_is_owed_stays_owed(one_volume):
    """The changes stay owed, whether the failed backup runs before or after the audit."""
    site = one_volume
    for _ in range(2):
        site.change()
        backup = site.protection.start(full=False)
        backup.cancel()
        assert backup.wait().state == "failed"
        audit(site.site.mount_point("data"), image_of(site))
    check_next_backup(site)


def test_killed_in_the_middle(one_volume):
    """As after a killed backup, the next backup may fail because of what was left. Then images are right
    again."""
    site = one_volume
    with HeldAudit(site.site.mount_point("data"), image_of(site)) as held:
        assert site.site.states() == [3]
        held.kill()
    refused = run_audit(site.site.mount_point("data"), image_of(site))
    assert refused.returncode == FAILED and "the next backup clears it up" in refused.stderr
    site.restart_after_kill(site.daemon)
    site.assert_recovered()
    check_next_backup(site)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_stopped_in_the_middle(one_volume, number):
    site = one_volume
    site.change()
    with HeldAudit(site.site.mount_point("data"), image_of(site)) as held:
        held.process.send_signal(number)
        assert held.release() == FAILED
    site.site.check_clean()
    assert site.site.states() == [2]
    check_next_backup(site)


def test_backup_that_comes_meanwhile_waits(one_volume):
    site = one_volume
    site.change()
    with HeldAudit(site.site.mount_point("data"), image_of(site)) as held:
        site.change()
        backup = site.protection.start().wait_for_log(WAITING)
        second = run_audit(site.site.mount_point("data"), image_of(site))
        assert second.returncode == FAILED
        assert "a backup is running, or another audit" in second.stderr
        assert backup.state == "active"
        assert held.release() == CLEAN
    assert backup.wait().state == "finished", backup.log
    assert backup.type("data") == "incremental", backup.log
    site.protection.verify()
    site.check_clean()


def test_backup_that_is_cancelled_meanwhile_leaves_the_snapshot_alone(one_volume):
    site = one_volume
    with HeldAudit(site.site.mount_point("data"), image_of(site)) as held:
        backup = site.protection.start().wait_for_log(WAITING)
        backup.cancel()
        assert backup.wait().state == "failed"
        assert len(mounts()) == 1 and site.site.states() == [3]
        assert held.release() == CLEAN
    check_next_backup(site)


def test_is_refused_while_a_backup_runs(one_volume):
    site = one_volume
    with site.in_copy() as (backup, hold):
        done = run_audit(site.site.mount_point("data"), image_of(site))
        assert (done.returncode, done.stdout) == (FAILED, "")
        assert "a backup is running" in done.stderr
        hold.release()
        assert backup.wait().state == "finished", backup.log
    assert backup.type("data") == "incremental"
    site.protection.verify()


def test_volume_that_is_not_tracked(one_volume):
    site = one_volume
    driver.forget_devices()
    report = audit(site.site.mount_point("data"), image_of(site))
    assert "compares everything" in report["unchanged"]["notLookedAt"]
    assert report["unused"]["sampled"] > 1000 and report["unused"]["wrong"] == 0
    assert (driver.devices(), mounts()) == ([], [])
    assert not MOUNT_ROOT.exists() or list(MOUNT_ROOT.iterdir()) == []
    site.change()
    backup = site.protection.run()
    assert (backup.state, backup.type("data")) == ("finished", "differential"), backup.log
    site.protection.verify()


def test_nothing_is_risked(one_volume, tmp_path):
    """Everything that could cost a volume its tracking is detected before a snapshot is taken."""
    site = one_volume
    root = site.site.mount_point("data")
    history = root / ".tolvu.inc"
    kept = history.read_bytes()
    for content, text in ((kept[:-8], "breaks off"), (None, "is missing")):
        history.unlink()
        if content:
            history.write_bytes(content)
        done = run_audit(root, image_of(site))
        assert done.returncode == FAILED and text in done.stderr, done
        assert site.site.states() == [2]
    history.write_bytes(kept)
    free = os.statvfs(root).f_bavail * os.statvfs(root).f_frsize
    with open(root / "ballast", "wb") as file:
        os.posix_fallocate(file.fileno(), 0, free - (90 << 20))
    done = run_audit(root, image_of(site))
    assert done.returncode == FAILED and "the snapshot needs" in done.stderr, done
    (root / "ballast").unlink()
    small = tmp_path / "small"
    small.write_bytes(bytes(PAGE))
    for image, text in ((small, "fewer than"), (tmp_path / "none", "can't be opened")):
        done = run_audit(root, image)
        assert done.returncode == FAILED and text in done.stderr, done
    assert site.site.states() == [2]
    check_next_backup(site)


def test_over_iscsi(one_volume):
    site = one_volume
    image = site.protection.images["data"]
    host = site.target.portal
    address = f"iscsi://{host}/{site.target.name}/{image.lun}"
    report = audit(site.site.mount_point("data"), address)
    assert report["clean"] and report["unchanged"]["sampled"] > 1000


def test_command_line():
    assert run_audit("/", "image", "--sample", 0).returncode == WRONG_COMMAND
    assert run_audit("/", "image", "--confidence", 1).returncode == WRONG_COMMAND
    assert run_audit("/", "iscsi://nobody:secret@there/x/1").returncode == WRONG_COMMAND
    shown = run_audit("--help", "")
    assert shown.returncode == 0 and "--confidence" in shown.stdout
    for volume in ("/nowhere", "/proc"):
        done = run_audit(volume, "/dev/null")
        assert done.returncode == FAILED and done.stderr.startswith("bek-restore audit: "), done
    nobody = run_audit("/", "image", user=65534)
    assert (nobody.returncode, nobody.stderr) == (FAILED, "bek-restore audit: must be run as root\n")
