"""How a test script ends: each failure on a line of its own after
"FAIL:", then the script's summary line; the exit status 1 with a failure,
else 0."""


def finish(failures, summary):
    for f in failures:
        print("FAIL:", f)
    print(summary)
    return 1 if failures else 0
