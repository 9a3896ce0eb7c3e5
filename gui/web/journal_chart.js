// The journal view's two small charts, as SVG: the cumulative realised P&L through the selection
// and the month's calendar of daily P&L. Pure drawing from the back end's figures.
const SVG = 'http://www.w3.org/2000/svg';

function svgNode(tag, attributes) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

// points: [{time, cumulative}] in time order. The line starts at 0 at the first point's time.
export function drawCurve(container, points, width = 360, height = 110) {
  container.replaceChildren();
  const svg = svgNode('svg', { viewBox: `0 0 ${width} ${height}`, width, height, class: 'journal-curve' });
  container.appendChild(svg);
  if (!points.length) return svg;
  const values = [0, ...points.map((point) => point.cumulative)];
  const low = Math.min(...values);
  const high = Math.max(...values);
  const span = high - low || 1;
  const first = points[0].time;
  const last = points[points.length - 1].time;
  const duration = last - first || 1;
  const pad = 4;
  const x = (time) => pad + ((time - first) / duration) * (width - 2 * pad);
  const y = (value) => pad + (1 - (value - low) / span) * (height - 2 * pad);
  svg.appendChild(svgNode('line', { x1: 0, x2: width, y1: y(0), y2: y(0), class: 'journal-curve-zero' }));
  const coordinates = [[x(first), y(0)], ...points.map((point) => [x(point.time), y(point.cumulative)])];
  const end = points[points.length - 1].cumulative;
  svg.appendChild(svgNode('polyline', {
    points: coordinates.map(([px, py]) => px.toFixed(1) + ',' + py.toFixed(1)).join(' '),
    class: 'journal-curve-line ' + (end >= 0 ? 'positive' : 'negative'),
  }));
  return svg;
}

// A month grid, Monday first: one cell per day with its P&L; days with trades can be clicked.
// days: [{date, pnl, roundTrips, executions}]; month: "2026-12"; onPick(date).
export function drawMonth(container, month, days, selected, onPick) {
  container.replaceChildren();
  const [year, monthNumber] = month.split('-').map(Number);
  const byDate = new Map(days.map((day) => [day.date, day]));
  const grid = document.createElement('div');
  grid.className = 'journal-month-grid';
  for (const name of ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']) {
    const head = document.createElement('div');
    head.className = 'journal-month-head';
    head.textContent = name;
    grid.appendChild(head);
  }
  const firstWeekday = (new Date(Date.UTC(year, monthNumber - 1, 1)).getUTCDay() + 6) % 7;
  for (let i = 0; i < firstWeekday; i += 1) grid.appendChild(document.createElement('div'));
  const length = new Date(Date.UTC(year, monthNumber, 0)).getUTCDate();
  let total = 0;
  for (let dayNumber = 1; dayNumber <= length; dayNumber += 1) {
    const date = `${month}-${String(dayNumber).padStart(2, '0')}`;
    const cell = document.createElement('button');
    cell.type = 'button';
    cell.className = 'journal-day';
    cell.dataset.date = date;
    const number = document.createElement('span');
    number.className = 'journal-day-number';
    number.textContent = String(dayNumber);
    cell.appendChild(number);
    const day = byDate.get(date);
    if (day) {
      total += day.pnl;
      const pnl = document.createElement('span');
      pnl.className = 'journal-day-pnl ' + (day.pnl >= 0 ? 'positive' : 'negative');
      pnl.textContent = signed(day.pnl);
      cell.appendChild(pnl);
      cell.title = `${day.executions} executions, ${day.roundTrips} round trips`;
      cell.classList.add('traded');
    }
    if (date === selected) cell.classList.add('selected');
    cell.addEventListener('click', () => onPick(date));
    grid.appendChild(cell);
  }
  const title = document.createElement('div');
  title.className = 'journal-month-title';
  title.textContent = `${month}  ${signed(total)}`;
  container.append(title, grid);
}

export function signed(value) {
  return (value >= 0 ? '+' : '') + value.toFixed(2);
}
