#include "tools/pac/PacHelpers.h"

namespace PacHelpers {

QString source()
{
    // The helpers as the Netscape Navigator 2.0 documentation of PAC defines
    // them, the set every browser and WinHTTP offer. Lookups answer IPv4
    // only, dotted, or null.
    return QStringLiteral(R"JS(
(function (global, host) {
    "use strict";
    function ipToNumber(text) {
        var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
        if (!m)
            return null;
        var n = 0;
        for (var i = 1; i <= 4; ++i) {
            var part = Number(m[i]);
            if (part > 255)
                return null;
            n = n * 256 + part;
        }
        return n;
    }
    var days = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
    var months = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];
    function useGmt(args) {
        return args.length > 0 && args[args.length - 1] === "GMT";
    }
    function withoutGmt(args) {
        var list = Array.prototype.slice.call(args);
        if (useGmt(list))
            list.pop();
        return list;
    }
    function inRange(value, low, high) {
        return low <= high ? (value >= low && value <= high) : (value >= low || value <= high);
    }

    global.dnsResolve = function (name) {
        var answer = host.dnsResolve(String(name));
        return answer === "" ? null : answer;
    };
    global.myIpAddress = function () {
        return host.myIpAddress();
    };
    global.isPlainHostName = function (name) {
        return String(name).indexOf(".") < 0;
    };
    global.dnsDomainIs = function (name, domain) {
        name = String(name).toLowerCase();
        domain = String(domain).toLowerCase();
        return name.length >= domain.length && name.substring(name.length - domain.length) === domain;
    };
    global.localHostOrDomainIs = function (name, hostdom) {
        name = String(name).toLowerCase();
        hostdom = String(hostdom).toLowerCase();
        if (name === hostdom)
            return true;
        return name.indexOf(".") < 0 && hostdom.indexOf(name + ".") === 0;
    };
    global.isResolvable = function (name) {
        return global.dnsResolve(name) !== null;
    };
    global.isInNet = function (name, pattern, mask) {
        var address = ipToNumber(name);
        if (address === null) {
            var resolved = global.dnsResolve(name);
            if (resolved === null)
                return false;
            address = ipToNumber(resolved);
        }
        var p = ipToNumber(pattern);
        var m = ipToNumber(mask);
        if (address === null || p === null || m === null)
            return false;
        // Bitwise operators work on signed 32 bits: compare per octet.
        for (var shift = 24; shift >= 0; shift -= 8) {
            var a = Math.floor(address / Math.pow(2, shift)) % 256;
            var b = Math.floor(p / Math.pow(2, shift)) % 256;
            var k = Math.floor(m / Math.pow(2, shift)) % 256;
            if ((a & k) !== (b & k))
                return false;
        }
        return true;
    };
    global.dnsDomainLevels = function (name) {
        return String(name).split(".").length - 1;
    };
    global.shExpMatch = function (text, pattern) {
        var re = "^";
        pattern = String(pattern);
        for (var i = 0; i < pattern.length; ++i) {
            var c = pattern.charAt(i);
            if (c === "*")
                re += ".*";
            else if (c === "?")
                re += ".";
            else
                re += c.replace(/[\\^$.|+(){}\[\]]/g, "\\$&");
        }
        return new RegExp(re + "$").test(String(text));
    };
    global.weekdayRange = function () {
        var gmt = useGmt(arguments);
        var args = withoutGmt(arguments);
        var now = new Date();
        var today = gmt ? now.getUTCDay() : now.getDay();
        var first = days.indexOf(String(args[0]).toUpperCase());
        var last = args.length > 1 ? days.indexOf(String(args[1]).toUpperCase()) : first;
        if (first < 0 || last < 0)
            return false;
        return inRange(today, first, last);
    };
    global.dateRange = function () {
        var gmt = useGmt(arguments);
        var args = withoutGmt(arguments);
        var now = new Date();
        var day = gmt ? now.getUTCDate() : now.getDate();
        var month = gmt ? now.getUTCMonth() : now.getMonth();
        var year = gmt ? now.getUTCFullYear() : now.getFullYear();
        // Each argument is a day (1-31), a month name or a year (four digits).
        function part(value) {
            if (typeof value === "number" || /^\d+$/.test(String(value))) {
                var n = Number(value);
                return n > 31 ? {year: n} : {day: n};
            }
            var mi = months.indexOf(String(value).toUpperCase());
            return mi < 0 ? null : {month: mi};
        }
        var parts = args.map(part);
        if (parts.length === 0 || parts.indexOf(null) >= 0)
            return false;
        var nowKey = {year: year, month: month, day: day};
        function merge(list) {
            var p = {};
            list.forEach(function (x) { for (var k in x) p[k] = x[k]; });
            return p;
        }
        var half = parts.length / 2;
        var low, high;
        if (parts.length === 1) {
            low = high = parts[0];
        } else if (parts.length % 2 === 0) {
            low = merge(parts.slice(0, half));
            high = merge(parts.slice(half));
        } else {
            return false;
        }
        function number(p, fields) {
            var v = 0;
            fields.forEach(function (f) {
                var x = p[f] !== undefined ? p[f] : nowKey[f];
                v = v * 100 + x;
            });
            return v;
        }
        var fields = ["year", "month", "day"].filter(function (f) { return low[f] !== undefined; });
        var n = number(nowKey, fields), a = number(low, fields), b = number(high, fields);
        return fields.indexOf("year") >= 0 ? (n >= a && n <= b) : inRange(n, a, b);
    };
    global.timeRange = function () {
        var gmt = useGmt(arguments);
        var args = withoutGmt(arguments).map(Number);
        var now = new Date();
        var h = gmt ? now.getUTCHours() : now.getHours();
        var mi = gmt ? now.getUTCMinutes() : now.getMinutes();
        var s = gmt ? now.getUTCSeconds() : now.getSeconds();
        var t = h * 3600 + mi * 60 + s;
        if (args.some(isNaN))
            return false;
        switch (args.length) {
        case 1: return h === args[0];
        case 2:
            // From hour1 up to (not into) hour2, across midnight when hour2 is smaller.
            if (args[0] === args[1])
                return h === args[0];
            return args[0] < args[1] ? (h >= args[0] && h < args[1]) : (h >= args[0] || h < args[1]);
        case 4: return inRange(t, args[0] * 3600 + args[1] * 60, args[2] * 3600 + args[3] * 60 + 59);
        case 6: return inRange(t, args[0] * 3600 + args[1] * 60 + args[2], args[3] * 3600 + args[4] * 60 + args[5]);
        }
        return false;
    };
})
)JS");
}

} // namespace PacHelpers
