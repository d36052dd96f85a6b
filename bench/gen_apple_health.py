#!/usr/bin/python3
"""Writes the Apple Health import benchmark's inputs into a folder:

export.xml   about 250 MiB: ten years (3650 days) of three sources
export.zip   the same file deflated
bomb.zip     ZIP64; its export.xml inflates to 1 GiB, written as a stream

Files already there at their final size are kept. Standard library only.
"""

import datetime
import os
import sys
import zipfile

TARGET = 250 * 1024 * 1024
PHONE = 'sourceName="Ada\u2019s iPhone" sourceVersion="17.2.1" device="&lt;&lt;HKDevice: 0x28305c0a0&gt;, name:iPhone, manufacturer:Apple Inc., model:iPhone, hardware:iPhone15,2, software:17.2.1&gt;"'
WATCH = 'sourceName="Ada\u2019s Apple Watch" sourceVersion="10.2" device="&lt;&lt;HKDevice: 0x28305c1e0&gt;, name:Apple Watch, manufacturer:Apple Inc., model:Watch, hardware:Watch6,1, software:10.2&gt;"'
SCALE = 'sourceName="Withings" sourceVersion="6.4.1"'

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE HealthData [\n'
        '<!ELEMENT HealthData (ExportDate,Me,(Record|Correlation|Workout|ActivitySummary)*)>\n'
        '<!ATTLIST HealthData locale CDATA #REQUIRED>\n<!ELEMENT Record ((MetadataEntry)*)>\n'
        '<!ATTLIST Record type CDATA #REQUIRED unit CDATA #IMPLIED value CDATA #IMPLIED sourceName CDATA #REQUIRED '
        'sourceVersion CDATA #IMPLIED device CDATA #IMPLIED creationDate CDATA #IMPLIED startDate CDATA #REQUIRED '
        'endDate CDATA #REQUIRED>\n]>\n<HealthData locale="en_US">\n <ExportDate value="2024-01-01 09:00:00 +0100"/>\n'
        ' <Me HKCharacteristicTypeIdentifierDateOfBirth="1990-01-01" HKCharacteristicTypeIdentifierBiologicalSex="HKBiologicalSexFemale"/>\n')


def rec(kind, src, start, end, value, unit):
    return (f' <Record type="{kind}" {src} unit="{unit}" creationDate="{end}" startDate="{start}" '
            f'endDate="{end}" value="{value}"/>\n')


def day_lines(day, heart_rates):
    d = day.isoformat()
    nd = (day + datetime.timedelta(days=1)).isoformat()
    out = []
    k = day.toordinal()
    for h in range(24):
        s, e = f"{d} {h:02}:00:00 +0100", f"{d} {h:02}:59:00 +0100"
        out.append(rec("HKQuantityTypeIdentifierStepCount", PHONE, s, e, 100 + (k * 7 + h) % 400, "count"))
        out.append(rec("HKQuantityTypeIdentifierStepCount", WATCH, s, e, 90 + (k * 5 + h) % 380, "count"))
        out.append(rec("HKQuantityTypeIdentifierActiveEnergyBurned", WATCH, s, e, f"{10 + (k + h) % 30}.{h}", "kcal"))
    for i in range(heart_rates):
        m = i * 1440 // max(heart_rates, 1)
        t = f"{d} {m // 60:02}:{m % 60:02}:00 +0100"
        out.append(f' <Record type="HKQuantityTypeIdentifierHeartRate" {WATCH} unit="count/min" creationDate="{t}" '
                   f'startDate="{t}" endDate="{t}" value="{60 + (k + i) % 40}">\n'
                   f'  <MetadataEntry key="HKMetadataKeyHeartRateMotionContext" value="0"/>\n </Record>\n')
    out.append(rec("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", WATCH, f"{d} 03:00:00 +0100", f"{d} 03:01:00 +0100", f"{35 + k % 20}.25", "ms"))
    out.append(rec("HKQuantityTypeIdentifierRestingHeartRate", WATCH, f"{d} 00:00:00 +0100", f"{d} 23:59:00 +0100", 55 + k % 8, "count/min"))
    out.append(rec("HKQuantityTypeIdentifierBodyMass", SCALE, f"{d} 07:00:00 +0100", f"{d} 07:00:00 +0100", f"{150 + k % 10}.4", "lb"))
    out.append(rec("HKQuantityTypeIdentifierDietaryWater", PHONE, f"{d}T12:00:00+01:00", f"{d}T12:00:00+01:00", "0.5", "L"))
    for a, b, stage in (("23:00", "01:00", "AsleepCore"), ("01:00", "02:30", "AsleepDeep"), ("02:30", "03:00", "Awake"),
                        ("03:00", "05:00", "AsleepREM"), ("05:00", "06:30", "AsleepCore")):
        sd = d if a == "23:00" else nd
        out.append(rec("HKCategoryTypeIdentifierSleepAnalysis", WATCH, f"{sd} {a}:00 +0100", f"{nd} {b}:00 +0100",
                       f"HKCategoryValueSleepAnalysis{stage}", ""))
    out.append(rec("HKCategoryTypeIdentifierMindfulSession", PHONE, f"{d} 12:30:00", f"{d} 12:40:00", "HKCategoryValueNotApplicable", ""))
    out.append(f' <Workout workoutActivityType="HKWorkoutActivityTypeRunning" duration="{30 + k % 30}" durationUnit="min" '
               f'totalEnergyBurned="{1500 + k % 500}" totalEnergyBurnedUnit="kJ" {WATCH} startDate="{d} 18:00:00 +0100" '
               f'endDate="{d} 18:45:00 +0100">\n  <MetadataEntry key="HKIndoorWorkout" value="0"/>\n </Workout>\n')
    return out


def days():
    start = datetime.date(2014, 1, 1)
    return [start + datetime.timedelta(days=i) for i in range(3650)]


def write_xml(path):
    base = sum(len(x.encode()) for x in day_lines(datetime.date(2020, 1, 1), 0))
    one_hr = sum(len(x.encode()) for x in day_lines(datetime.date(2020, 1, 1), 1)) - base
    per_day = (TARGET - len(HEAD)) // 3650
    heart_rates = max(0, (per_day - base) // one_hr)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(HEAD)
        for day in days():
            f.write("".join(day_lines(day, heart_rates)))
        f.write("</HealthData>\n")
    os.replace(path + ".tmp", path)


def write_zip(xml, path):
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.write(xml, "apple_health_export/export.xml")
    os.replace(path + ".tmp", path)


def write_bomb(path):
    block = "".join(day_lines(datetime.date(2020, 1, 1), 100)).encode()
    size = 1 << 30
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("apple_health_export/export.xml", "w", force_zip64=True) as f:
            head = HEAD.encode()
            f.write(head)
            left = size - len(head)
            while left > 0:
                piece = block[:left]
                f.write(piece)
                left -= len(piece)
    os.replace(path + ".tmp", path)


def main(out):
    os.makedirs(out, exist_ok=True)
    xml = os.path.join(out, "export.xml")
    if not os.path.exists(xml):
        write_xml(xml)
    if not os.path.exists(os.path.join(out, "export.zip")):
        write_zip(xml, os.path.join(out, "export.zip"))
    if not os.path.exists(os.path.join(out, "bomb.zip")):
        write_bomb(os.path.join(out, "bomb.zip"))


if __name__ == "__main__":
    main(sys.argv[1])
