// Draws the report's curves with Raphael. The page defines the data arrays and
// calls drawGraph from window.onload; every value is a percentage from 0 to 100.

var Y = 100;
var dX = 10;
var maxY = 100;

function drawGraph(canvas, data, labels)
{
	var X = data.length;
	// At least one step wide, so a series of one value still gets a paper.
	var width = Math.max(X - 1, 1) * dX;
	var paper = Raphael(canvas, width, Y + 50);
	paper.rect(0, 0, X * dX, Y, 3).attr({fill: "#000"});

	setTimeout(function () {
		horizontal_lines(paper, X);
		setTimeout(function () {
			vertical_lines(paper, X);
			setTimeout(function () {
				data_plot(paper, data);
				put_labels(paper, labels);
				put_marks(paper, labels);
			}, 0);
		}, 0);
	}, 0);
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

function data_plot(paper, data)
{
	if (data.length == 0)
		return;
	var path = ["M0," + Y];
	for (var i = 0; i < data.length; i++)
		path.push("L" + (i * dX) + "," + (Y - data[i] * Y / maxY));
	path.push("L" + ((data.length - 1) * dX) + "," + Y);
	paper.path(path.join(""))
		.attr({stroke: "#0f0", "stroke-width": 3, "stroke-linejoin": "round",
		       fill: "#0f0", "fill-opacity": 0.3});
}

function put_labels(paper, labels)
{
	for (var i = 0; i < labels.length; i += 20)
		paper.text(i * dX, Y + 20, labels[i])
			.attr({fill: "#000", font: "12px Helvetica, Arial", "text-anchor": "start"});
}

// Each command sent or refused while recording: a thin line at the last sample taken
// before it, titled with what was done. The page defines `marks` as [label, title].
function put_marks(paper, labels)
{
	if (typeof marks == "undefined")
		return;
	for (var m = 0; m < marks.length; m++) {
		var at = -1;
		for (var i = 0; i < labels.length && labels[i] <= marks[m][0]; i++)
			at = i;
		if (at < 0)
			continue;
		paper.path("M" + (at * dX) + ",0L" + (at * dX) + "," + Y)
			.attr({stroke: "#f80", "stroke-width": 2, title: marks[m][1]});
	}
}

// Two recordings' curves over one time axis: `a` green, `b` orange, scaled to top.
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
