// Draws the report's curves with Raphael. The page defines its series and the time
// labels (one per tick) and calls drawGraph from window.onload.
//
// Every chart of a page shows the same range of ticks, the view: at first the whole
// recording in the chart's width. Where a pixel column spans several ticks it is drawn
// from their lowest to their highest value, so a spike of one sample stays visible.
// Dragging over a range, the buttons above the charts and a page address ending in
// #tick=N change the view; hovering shows the time and the value.

var vx = {charts: [], labels: [], times: null, count: 0, view: null, back: [],
          moment: -1, bar: null};

var kLeft = 70, kRight = 12, kTop = 8, kPlotHeight = 140, kPaperHeight = 184;
var kDurations = [[0, "Whole"], [3600000, "1 h"], [600000, "10 min"], [60000, "1 min"]];

// The labels ("YYYY/MM/DD\nhh:mm:ss:mmm") as milliseconds, never decreasing, so that a
// time can be looked up; a label that is not a time follows the one before by 1 s.
function vx_times(labels)
{
	var n = labels.length, times = new Float64Array(n), day = "", day_ms = 0, last = -Infinity;
	function digits(s, from, count) {
		var v = 0;
		for (var k = from; k < from + count; k++) {
			var d = s.charCodeAt(k) - 48;
			if (d < 0 || d > 9)
				return NaN;
			v = v * 10 + d;
		}
		return v;
	}
	for (var i = 0; i < n; i++) {
		var s = String(labels[i]), t = NaN;
		if (s.length >= 23) {
			if (s.substr(0, 10) != day) {
				day = s.substr(0, 10);
				day_ms = Date.UTC(digits(s, 0, 4), digits(s, 5, 2) - 1, digits(s, 8, 2));
			}
			t = day_ms + ((digits(s, 11, 2) * 60 + digits(s, 14, 2)) * 60 + digits(s, 17, 2)) * 1000 +
				digits(s, 20, 3);
		}
		if (!(t === t))
			t = i ? last + 1000 : 0;
		times[i] = last = Math.max(t, last);
	}
	return times;
}

// The first tick at or after time t.
function vx_tick_at_time(t)
{
	var lo = 0, hi = vx.count;
	while (lo < hi) {
		var mid = (lo + hi) >> 1;
		if (vx.times[mid] < t)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// Reads a series text into values[first], values[first + 1], ...: numbers separated by
// commas, an empty item where the value is absent, "v*k" for k items v in a row. Returns
// the index after the last item.
function vx_decode(text, values, first)
{
	var at = first, n = text.length, v = 0, scale = 0, any = false, negative = false, repeat = -1;
	if (!n)
		return at;
	for (var i = 0; i <= n; i++) {
		var c = i < n ? text.charCodeAt(i) : 44;
		if (c >= 48 && c <= 57) {
			if (repeat >= 0)
				repeat = repeat * 10 + c - 48;
			else if (scale)
				v += (c - 48) / (scale *= 10);
			else
				v = v * 10 + c - 48;
			any = true;
		} else if (c == 46) {
			scale = 1;
		} else if (c == 45) {
			negative = true;
		} else if (c == 42) {
			repeat = 0;
		} else if (c == 44) {
			var value = any ? (negative ? -v : v) : NaN;
			for (var k = repeat > 0 ? repeat : 1; k > 0; k--, at++) {
				if (at >= 0 && at < values.length)
					values[at] = value;
			}
			v = scale = 0;
			any = negative = false;
			repeat = -1;
		}
	}
	return at;
}

// The time labels of recording.js: `count` ticks, the first at `first` ms, each next one
// the given steps later.
function vx_clock(first, count, steps)
{
	var times = new Float64Array(count);
	if (count) {
		times[0] = first;
		vx_decode(steps, times, 1);
		for (var i = 1; i < count; i++)
			times[i] = times[i - 1] + (times[i] === times[i] ? times[i] : 1000);
	}
	return {length: count, times: times};
}

// A series of `data` (a series text, or an array of numbers or number texts with holes
// where absent) whose first item is tick `first`, over all ticks: NaN where absent.
function vx_series(data, first)
{
	var values = new Float64Array(vx.count).fill(NaN);
	if (typeof data == "string") {
		vx_decode(data, values, first);
		return values;
	}
	for (var i = 0; i < data.length; i++) {
		var x = data[i], at = first + i;
		if (at >= 0 && at < vx.count && x !== undefined && x !== null && x !== "")
			values[at] = +x;
	}
	return values;
}

function drawGraph(canvas, data, labels, options)
{
	options = options || {};
	var holder = document.getElementById(canvas);
	if (!holder)
		return;
	if (!vx.times)
		vx_start(labels, holder);
	var width = Math.max(holder.parentNode.clientWidth - 4, 300);
	var chart = {
		holder: holder,
		paper: Raphael(canvas, width, kPaperHeight),
		values: vx_series(data, options.first || 0),
		unit: options.unit || "percent",
		colour: options.colour || (options.unit == "bytes" ? "#3cf" : options.unit == "count" ? "#fc3" : "#0f0"),
		width: width - kLeft - kRight
	};
	vx.charts.push(chart);
	vx_listen(chart);
	vx_draw(chart);
	document.documentElement.setAttribute("data-drawn-ms", Math.round(performance.now()));
}

function vx_start(labels, holder)
{
	vx.labels = labels.times ? null : labels;
	vx.times = labels.times ? labels.times : vx_times(labels);
	vx.count = labels.length;
	for (var i = 1; i < vx.count; i++)
		vx.times[i] = Math.max(vx.times[i], vx.times[i - 1]);
	vx.view = {a: 0, b: vx.count};
	vx_toolbar(holder.parentNode);
	vx_find_boxes();
	// After the charts of the page are drawn.
	setTimeout(vx_fill_boxes, 0);
	var tick = /tick=(\d+)/.exec(window.location.hash);
	if (tick && +tick[1] < vx.count) {
		vx.moment = +tick[1];
		vx.back.push(vx.view);
		vx.view = vx_span_view(600000, vx.moment);
	}
	vx_show_view();
}

// --- The view -------------------------------------------------------------------------

// The view of `duration` ms around tick `centre`, moved inside the recording; the whole
// recording when it is shorter.
function vx_span_view(duration, centre)
{
	var n = vx.count;
	if (!duration || n < 2 || vx.times[n - 1] - vx.times[0] <= duration)
		return {a: 0, b: n};
	var start = vx.times[centre] - duration / 2;
	start = Math.max(vx.times[0], Math.min(start, vx.times[n - 1] - duration));
	var a = vx_tick_at_time(start), b = vx_tick_at_time(start + duration);
	return {a: a, b: Math.max(b, a + 2)};
}

function vx_set_view(view, remember)
{
	var started = performance.now();
	var a = Math.max(0, Math.floor(view.a)), b = Math.min(vx.count, Math.ceil(view.b));
	if (b - a < 2) {
		b = Math.min(vx.count, a + 2);
		a = Math.max(0, b - 2);
	}
	if (a == vx.view.a && b == vx.view.b)
		return;
	if (remember)
		vx.back.push(vx.view);
	vx.view = {a: a, b: b};
	for (var c = 0; c < vx.charts.length; c++)
		vx_draw(vx.charts[c]);
	vx_show_view();
	document.documentElement.setAttribute("data-redraw-ms",
		(performance.now() - started).toFixed(1));
}

function vx_zoom(duration)
{
	vx_set_view(vx_span_view(duration, (vx.view.a + vx.view.b - 1) >> 1), true);
}

function vx_pan(direction)
{
	var span = vx.view.b - vx.view.a, shift = Math.max(1, span >> 1) * direction;
	shift = Math.max(-vx.view.a, Math.min(shift, vx.count - vx.view.b));
	vx_set_view({a: vx.view.a + shift, b: vx.view.b + shift}, true);
}

function vx_go_back()
{
	if (vx.back.length)
		vx_set_view(vx.back.pop(), false);
}

function vx_duration_text(ms)
{
	var s = Math.round(ms / 1000);
	if (s < 120)
		return s + " s";
	if (s < 7200)
		return Math.round(s / 60) + " min";
	return (s / 3600).toFixed(1) + " h";
}

function vx_label_text(tick)
{
	if (vx.labels)
		return String(vx.labels[tick]).replace("\n", " ");
	var d = new Date(vx.times[tick]), ms = d.getUTCMilliseconds();
	return d.getUTCFullYear() + "/" + vx_two(d.getUTCMonth() + 1) + "/" + vx_two(d.getUTCDate()) +
		" " + vx_two(d.getUTCHours()) + ":" + vx_two(d.getUTCMinutes()) + ":" +
		vx_two(d.getUTCSeconds()) + ":" + (ms < 100 ? "0" : "") + vx_two(ms);
}

function vx_show_view()
{
	if (!vx.bar || !vx.count)
		return;
	var a = vx.view.a, b = vx.view.b - 1;
	vx.bar.shown.innerHTML = "";
	vx.bar.shown.appendChild(document.createTextNode(
		vx_label_text(a) + " to " + vx_label_text(b) + " (" +
		vx_duration_text(vx.times[b] - vx.times[a]) + " of " +
		vx_duration_text(vx.times[vx.count - 1] - vx.times[0]) + ", " + (b - a + 1) + " samples)"));
}

function vx_toolbar(graph)
{
	var bar = document.createElement("div");
	bar.className = "zoombar";
	function button(text, action) {
		var b = document.createElement("button");
		b.appendChild(document.createTextNode(text));
		b.onclick = action;
		bar.appendChild(b);
		return b;
	}
	for (var d = 0; d < kDurations.length; d++)
		(function (ms) { button(kDurations[d][1], function () { vx_zoom(ms); }); })(kDurations[d][0]);
	button("Back", vx_go_back);
	button("\u25c0", function () { vx_pan(-1); });
	button("\u25b6", function () { vx_pan(1); });
	var shown = document.createElement("span");
	shown.className = "shown";
	bar.appendChild(shown);
	graph.parentNode.insertBefore(bar, graph);
	vx.bar = {node: bar, shown: shown};
}

// --- Drawing ----------------------------------------------------------------------------

function vx_x(chart, tick)
{
	return kLeft + (tick - vx.view.a + 0.5) * chart.width / (vx.view.b - vx.view.a);
}

function vx_tick_at_x(chart, x)
{
	var span = vx.view.b - vx.view.a;
	var tick = vx.view.a + Math.floor((x - kLeft) / chart.width * span);
	return Math.max(vx.view.a, Math.min(tick, vx.view.b - 1));
}

// The ticks of pixel column `c`: [from, to).
function vx_column(chart, c)
{
	var span = vx.view.b - vx.view.a, w = chart.width;
	return [vx.view.a + Math.floor(c * span / w), vx.view.a + Math.floor((c + 1) * span / w)];
}

// The lowest and highest present value of ticks [from, to); null when none is present.
function vx_range(values, from, to)
{
	var lo = Infinity, hi = -Infinity;
	for (var i = from; i < to; i++) {
		var v = values[i];
		if (v < lo)
			lo = v;
		if (v > hi)
			hi = v;
	}
	return lo <= hi ? [lo, hi] : null;
}

// Per point: x, lowest, highest; null between runs of present values.
function vx_points(chart)
{
	var points = [], a = vx.view.a, b = vx.view.b, values = chart.values;
	if (b - a <= chart.width) {
		for (var i = a; i < b; i++)
			points.push(values[i] === values[i] ? [vx_x(chart, i), values[i], values[i]] : null);
		return points;
	}
	for (var c = 0; c < chart.width; c++) {
		var ticks = vx_column(chart, c), r = vx_range(values, ticks[0], ticks[1]);
		points.push(r ? [kLeft + c + 0.5, r[0], r[1]] : null);
	}
	return points;
}

function vx_nice_step(raw)
{
	var power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10)), f = raw / power;
	return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

// The y scale of the points: lo, hi, step and the text of a value.
function vx_scale(unit, points)
{
	if (unit == "percent")
		return {lo: 0, hi: 100, step: 25, text: function (v) { return v + " %"; },
		        value: function (v) { return v.toFixed(2) + " %"; }};
	var lo = Infinity, hi = -Infinity;
	for (var p = 0; p < points.length; p++) {
		if (points[p]) {
			lo = Math.min(lo, points[p][1]);
			hi = Math.max(hi, points[p][2]);
		}
	}
	if (!(lo <= hi))
		lo = hi = 0;
	// Counts, and a memory that hardly moves, from 0: a scale a few bytes high would
	// label each line with the same number.
	if (unit == "count" || hi - lo < hi / 1000)
		lo = 0;
	var size = 1, name = unit == "count" ? "" : " B";
	if (unit == "bytes") {
		var names = [" B", " KiB", " MiB", " GiB"];
		for (var k = 0; k < 3 && hi >= 1024 * size; k++) {
			size *= 1024;
			name = names[k + 1];
		}
	}
	// Steps of whole bytes and counts at least.
	var step = Math.max(vx_nice_step(Math.max((hi - lo) / size, 1e-9) / 4), 1 / size);
	// Counts from 0; a flat curve stands inside the chart, not on its edge.
	var bottom = unit == "count" ? 0 : Math.floor(lo / size / step) * step;
	var top = Math.ceil(hi / size / step) * step;
	if (top <= bottom || top == hi / size) {
		top += step;
		if (unit != "count" && bottom == lo / size)
			bottom = Math.max(0, bottom - step);
	}
	var decimals = step < 1 ? Math.min(6, Math.ceil(-Math.log(step) / Math.LN10 - 1e-9)) : 0;
	return {lo: bottom * size, hi: top * size, step: step * size,
	        text: function (v) { return (v / size).toFixed(decimals) + name; },
	        value: function (v) {
	            return unit == "count" ? String(v) : (v / size).toFixed(size > 1 ? 2 : 0) + name +
	                   (size > 1 ? " (" + v + " B)" : "");
	        }};
}

var kTimeSteps = [1e3, 2e3, 5e3, 1e4, 15e3, 3e4, 6e4, 12e4, 3e5, 6e5, 9e5, 18e5, 36e5, 72e5,
                  108e5, 216e5, 432e5, 864e5, 1728e5, 6048e5];

function vx_two(v)
{
	return (v < 10 ? "0" : "") + v;
}

function vx_time_text(t, step)
{
	var d = new Date(t);
	var day = vx_two(d.getUTCMonth() + 1) + "/" + vx_two(d.getUTCDate());
	var clock = vx_two(d.getUTCHours()) + ":" + vx_two(d.getUTCMinutes());
	if (step >= 864e5)
		return day;
	if (step < 6e4)
		clock += ":" + vx_two(d.getUTCSeconds());
	return t % 864e5 == 0 ? day + " " + clock : clock;
}

// Raphael makes each element of a chart once; a redraw changes the elements' own
// attributes, since Raphael measures every text it is given, which costs a layout of the
// whole page each time.
function vx_frame(chart)
{
	var paper = chart.paper;
	paper.rect(kLeft, kTop, chart.width, kPlotHeight, 3).attr({fill: "#000", stroke: "#333"});
	chart.grid = paper.path("M0,0").attr({stroke: "#333", "stroke-width": 1});
	chart.texts = [];
	chart.drawn = paper.set();
	chart.hover = paper.set(
		paper.path("M0,0").attr({stroke: "#fff", "stroke-width": 1, opacity: 0.6}),
		paper.rect(0, 0, 10, 16).attr({fill: "#000", stroke: "#666", opacity: 0.85}),
		paper.text(0, 0, "").attr({fill: "#fff", font: "12px Helvetica, Arial", "text-anchor": "start"}));
	chart.hover.hide();
	chart.selection = paper.rect(0, kTop, 0, kPlotHeight).attr({fill: "#fff", "fill-opacity": 0.2, stroke: "none"}).hide();
}

// Text `k` of the chart's axes at (x, y).
function vx_text(chart, k, x, y, value, anchor)
{
	var t = chart.texts[k];
	if (!t) {
		t = chart.texts[k] = chart.paper.text(x, y, value)
			.attr({fill: "#eee", font: "11px Helvetica, Arial", "text-anchor": anchor});
		t.insertBefore(chart.hover[0]);
		return;
	}
	t.node.setAttribute("x", x);
	t.node.setAttribute("y", y);
	t.node.setAttribute("text-anchor", anchor);
	t.node.firstChild.textContent = value;
	t.show();
}

function vx_draw(chart)
{
	var bottom = kTop + kPlotHeight, right = kLeft + chart.width + kRight;
	if (!chart.grid)
		vx_frame(chart);
	var points = vx_points(chart), scale = vx_scale(chart.unit, points);
	chart.scale = scale;
	function y(v) { return bottom - (v - scale.lo) * kPlotHeight / (scale.hi - scale.lo); }
	var grid = [], k = 0;
	for (var v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step) {
		var yv = Math.round(y(v)) + 0.5;
		grid.push("M" + kLeft + "," + yv + "H" + (kLeft + chart.width));
		vx_text(chart, k++, kLeft - 5, yv, scale.text(v), "end");
	}
	if (vx.count) {
		var t0 = vx.times[vx.view.a], t1 = vx.times[vx.view.b - 1], step = kTimeSteps[kTimeSteps.length - 1];
		for (var s = 0; s < kTimeSteps.length; s++) {
			if ((t1 - t0) / kTimeSteps[s] <= chart.width / 95) {
				step = kTimeSteps[s];
				break;
			}
		}
		for (var t = Math.ceil(t0 / step) * step; t <= t1; t += step) {
			var x = Math.round(vx_x(chart, vx_tick_at_time(t))) + 0.5, label = vx_time_text(t, step);
			grid.push("M" + x + "," + kTop + "V" + (bottom + 4));
			// About 6 px a character: a label at the right edge stays whole.
			vx_text(chart, k++, Math.min(x, right - label.length * 3.2), bottom + 14, label, "middle");
		}
	}
	for (; k < chart.texts.length; k++)
		chart.texts[k].hide();
	chart.grid.node.setAttribute("d", grid.join("") || "M0,0");
	chart.drawn.remove();
	chart.drawn = chart.paper.set();
	vx_curve(chart, points, y, bottom);
	vx_marks(chart, bottom);
	chart.drawn.insertBefore(chart.hover[0]);
}

function vx_curve(chart, points, y, bottom)
{
	var path = [], open = false, last_x = 0, dense = vx.view.b - vx.view.a > chart.width;
	for (var p = 0; p < points.length; p++) {
		var point = points[p];
		if (!point) {
			if (open)
				path.push("L" + last_x + "," + bottom);
			open = false;
			continue;
		}
		var x = point[0].toFixed(1);
		if (!open)
			path.push("M" + x + "," + bottom);
		path.push("L" + x + "," + y(point[2]).toFixed(1));
		if (point[1] != point[2])
			path.push("L" + x + "," + y(point[1]).toFixed(1));
		open = true;
		last_x = x;
	}
	if (open)
		path.push("L" + last_x + "," + bottom);
	if (!path.length)
		return;
	var curve = chart.paper.path("M0,0").attr({stroke: chart.colour,
		"stroke-width": dense ? 1 : 2, "stroke-linejoin": "round", fill: chart.colour, "fill-opacity": 0.3});
	// Straight into the element: Raphael would parse and convert the path of thousands
	// of points first, which is most of a redraw.
	curve.node.setAttribute("d", path.join(""));
	curve.node.setAttribute("class", "curve");
	chart.drawn.push(curve);
}

// Each command sent or refused while recording: a line at its tick, titled with what
// was done; solid orange when sent, dashed red when refused. The page defines `marks`
// as [tick, title, refused].
function vx_marks(chart, bottom)
{
	var paper = chart.paper;
	if (typeof marks != "undefined") {
		for (var m = 0; m < marks.length; m++) {
			var tick = marks[m][0];
			if (tick < vx.view.a || tick >= vx.view.b)
				continue;
			var refused = marks[m][2] == 1, x = Math.round(vx_x(chart, tick));
			var line = paper.path("M" + x + "," + kTop + "V" + bottom).attr({
				stroke: refused ? "#f33" : "#f80", "stroke-width": 2, title: marks[m][1]});
			if (refused)
				line.attr({"stroke-dasharray": "- "});
			line.node.setAttribute("class", "mark " + (refused ? "refused" : "sent"));
			line.node.setAttribute("data-tick", tick);
			chart.drawn.push(line);
		}
	}
	if (vx.moment >= vx.view.a && vx.moment < vx.view.b) {
		var mx = Math.round(vx_x(chart, vx.moment)) + 0.5;
		var moment = paper.path("M" + mx + "," + kTop + "V" + bottom).attr({stroke: "#fff",
			"stroke-width": 1, "stroke-dasharray": ". "});
		moment.node.setAttribute("class", "moment");
		chart.drawn.push(moment);
	}
}

// --- Pointer ------------------------------------------------------------------------------

function vx_hover(chart, x)
{
	var tick = vx_tick_at_x(chart, x), from = tick, to = tick + 1;
	if (vx.view.b - vx.view.a > chart.width) {
		var ticks = vx_column(chart, Math.floor(x - kLeft));
		from = ticks[0];
		to = Math.max(ticks[1], from + 1);
	}
	var r = vx_range(chart.values, from, to), scale = chart.scale;
	var value = !r ? "absent" : r[0] == r[1] ? scale.value(r[0]) :
		scale.value(r[0]) + " to " + scale.value(r[1]);
	var text = vx_label_text(from) + (to - from > 1 ? " (+" + (to - from - 1) + ")" : "") + "  " + value;
	var label = chart.hover[2].attr({text: text});
	var box = label.getBBox(), left = x + 6;
	if (left + box.width + 6 > kLeft + chart.width)
		left = x - 10 - box.width;
	label.attr({x: left, y: kTop + 12});
	chart.hover[1].attr({x: left - 3, y: kTop + 3, width: box.width + 6, height: 18});
	chart.hover[0].attr({path: "M" + (Math.round(x) + 0.5) + "," + kTop + "V" + (kTop + kPlotHeight)});
	chart.hover.show();
	return text;
}

function vx_listen(chart)
{
	var holder = chart.holder, drag = null;
	function x_of(event) {
		return event.clientX - holder.getBoundingClientRect().left;
	}
	function inside(x) {
		return x >= kLeft && x < kLeft + chart.width;
	}
	holder.onmousedown = function (event) {
		var x = x_of(event);
		if (!inside(x) || !vx.count)
			return;
		drag = x;
		event.preventDefault();
	};
	holder.onmousemove = function (event) {
		var x = Math.max(kLeft, Math.min(x_of(event), kLeft + chart.width - 1));
		if (drag !== null) {
			chart.selection.attr({x: Math.min(drag, x), width: Math.abs(x - drag)}).show();
			return;
		}
		if (inside(x_of(event)) && vx.count)
			vx_hover(chart, x);
		else
			chart.hover.hide();
	};
	holder.onmouseleave = function () {
		chart.hover.hide();
	};
	document.addEventListener("mouseup", function (event) {
		if (drag === null)
			return;
		var x = Math.max(kLeft, Math.min(x_of(event), kLeft + chart.width - 1)), from = drag;
		drag = null;
		chart.selection.hide();
		if (Math.abs(x - from) < 4)
			return;
		vx_set_view({a: vx_tick_at_x(chart, Math.min(from, x)),
		             b: vx_tick_at_x(chart, Math.max(from, x)) + 1}, true);
	});
}

// --- Selection boxes ------------------------------------------------------------------------

// recording.js writes each box with its first option and leaves its entries' options
// in vx_box_options, for here.
function vx_fill_boxes()
{
	if (vx.boxes_filled || typeof vx_box_options == "undefined")
		return;
	vx.boxes_filled = true;
	var boxes = vx_boxes();
	for (var i = 0; i < boxes.length && i < vx_box_options.length; i++)
		boxes[i].insertAdjacentHTML("beforeend", vx_box_options[i]);
}

function vx_boxes()
{
	var all = document.getElementsByTagName("select"), boxes = [];
	for (var i = 0; i < all.length; i++) {
		if (all[i].className == "selectmult")
			boxes.push(all[i]);
	}
	return boxes;
}

// A field beside each box: typing keeps only the entries whose text holds what was
// typed; Enter opens the first of them.
function vx_find_boxes()
{
	var boxes = vx_boxes();
	for (var i = 0; i < boxes.length; i++) {
		var box = boxes[i];
		box.onfocus = box.onmousedown = vx_fill_boxes;
		var find = document.createElement("input");
		find.type = "search";
		find.className = "selectfind";
		find.placeholder = "find " + box.options[0].text.toLowerCase();
		find.size = 12;
		box.parentNode.insertBefore(find, box.nextSibling);
		(function (box, find) {
			find.oninput = function () {
				vx_fill_boxes();
				var typed = find.value.toLowerCase(), first = null;
				for (var o = 1; o < box.options.length; o++) {
					var option = box.options[o];
					option.hidden = typed != "" && option.text.toLowerCase().indexOf(typed) < 0;
					if (!option.hidden && !first)
						first = option;
				}
				find.title = first ? first.text : "nothing found";
			};
			find.onkeydown = function (event) {
				if (event.key != "Enter")
					return;
				for (var o = 1; o < box.options.length; o++) {
					if (!box.options[o].hidden) {
						change_category_selbox(box.options[o].value);
						return;
					}
				}
			};
		})(box, find);
	}
}

// --- The compare page's overlay, on the fixed grid of 10 px per point ---------------------

var Y = 100;
var dX = 10;

function drawOverlay(canvas, a, b, labels, top)
{
	var X = Math.max(a.length, b.length, 1);
	var paper = Raphael(canvas, Math.max(X - 1, 1) * dX, Y + 50);
	paper.rect(0, 0, X * dX, Y, 3).attr({fill: "#000"});
	horizontal_lines(paper, X);
	vertical_lines(paper, X);
	line_plot(paper, a, top, "#0f0");
	line_plot(paper, b, top, "#f80");
	put_labels(paper, labels);
}

function horizontal_lines(paper, X)
{
	for (var x = dX; x < Y; x += dX) {
		paper.path("M0," + x + "L" + (X * dX) + "," + x)
			.attr({stroke: "#333", "stroke-width": 1, "stroke-linejoin": "round"});
	}
}

function vertical_lines(paper, X)
{
	for (var x = 0; x < dX * X; x += 10 * dX) {
		paper.path("M" + x + ",0L" + x + "," + (Y + 5))
			.attr({stroke: "#333", "stroke-width": 1});
	}
}

function put_labels(paper, labels)
{
	for (var i = 0; i < labels.length; i += 20)
		paper.text(i * dX, Y + 20, labels[i])
			.attr({fill: "#000", font: "12px Helvetica, Arial", "text-anchor": "start"});
}

function line_plot(paper, data, top, colour)
{
	if (data.length == 0)
		return;
	var path = [];
	for (var i = 0; i < data.length; i++)
		path.push((i == 0 ? "M" : "L") + (i * dX) + "," + (Y - Math.min(data[i], top) * Y / top));
	paper.path(path.join("")).attr({stroke: colour, "stroke-width": 2, "stroke-linejoin": "round"});
}

function change_category_selbox(fn)
{
	if (fn == "" || fn == "0")
		return;
	window.location = fn + ".html";
}
