"""Fits from several threads queue on the module's lock and give the serial results, while the
other threads run (the interpreter's lock is released); fit_many fits in worker processes."""
import threading
import time

import pytest

import quellar
from conftest import EXAMPLES, ROOT, nmr_model

MODELS = [ROOT / "examples" / e / "model.toml" for e in EXAMPLES]


def test_threads_give_the_serial_results():
    serial = [quellar.fit(m).values for m in MODELS]
    results = [None] * len(MODELS) * 2
    errors = []

    def work(i):
        try:
            results[i] = quellar.fit(MODELS[i % len(MODELS)]).values
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == serial + serial


def test_a_fit_leaves_the_interpreter_to_other_threads():
    big = ROOT / "tests" / "data" / "bench" / "P3_N600" / "model.toml"
    if not big.exists():
        pytest.skip("no 600-point data set")
    done = threading.Event()

    # Fits one after the other for half a second at least: a single fit may take only some
    # tens of milliseconds.
    def fits():
        begun = time.monotonic()
        while True:
            quellar.fit(big, curves=False)
            if time.monotonic() - begun >= 0.5:
                break
        done.set()

    fitter = threading.Thread(target=fits)
    ticks = 0
    start = time.monotonic()
    fitter.start()
    while not done.is_set() and time.monotonic() - start < 60:
        ticks += 1
        time.sleep(0.001)
    fitter.join()
    assert done.is_set()
    # The main thread kept running during the fits: with the interpreter's lock held by a fit
    # it would tick once or twice between two fits, some tens of times in all.
    assert ticks > 100, ticks


def test_fit_many_in_processes():
    models = MODELS[:3] + [nmr_model()]
    results = quellar.fit_many(models, processes=2)
    assert [r.values for r in results] == [quellar.fit(m).values for m in models]
    with pytest.raises(quellar.DataError, match="no column 'delta_obs'"):
        quellar.fit_many([nmr_model(data=nmr_model().data.drop(columns=["delta_obs"]))], processes=1)
    mixed = quellar.fit_many([MODELS[0], ROOT / "absent.toml"], processes=2, return_exceptions=True)
    assert mixed[0].converged and isinstance(mixed[1], quellar.ModelError)


def test_fit_many_with_fork():
    results = quellar.fit_many(MODELS[:2], processes=2, context="fork")
    assert [r.values for r in results] == [quellar.fit(m).values for m in MODELS[:2]]
